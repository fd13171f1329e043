/** The class strings of the form controls that the screens share. */

/** How a focused field or choice shows the focus. */
export const focusRingClass =
  'focus:border-blue-500 focus:ring-2 focus:ring-blue-500/20 focus:outline-none';

const fieldLook =
  'rounded-lg border border-gray-300 bg-white px-3 py-2 text-sm shadow-sm ' +
  `placeholder:text-gray-400 ${focusRingClass}`;

/** A text field under its label, as wide as its column. */
export const textFieldClass = `mt-1 w-full ${fieldLook}`;

/**
 * The look of a secret shown in clear. Such a secret still sits in a password input, since that
 * is what keeps the input method out of it (the program's window hands a password input's keys
 * straight to the page): a Japanese input method in kana mode would otherwise compose the keys
 * (「ｍｚぱっｓ５」 for mzpass5), show the text in its candidate window and learn it for every other
 * program. This only takes the dots away (CSS input-security, which the window turns on).
 */
export const shownSecretClass = '[input-security:none]';

/** A field or a select under its label; the caller adds the width. */
export const controlClass = `mt-1 block ${fieldLook}`;

export const wideControlClass = `${controlClass} w-full`;

export const labelClass = 'text-sm font-medium text-gray-700';

const primaryLook =
  'rounded-lg bg-blue-600 px-4 py-2 text-sm font-semibold text-white shadow-sm transition-colors';

const secondaryLook =
  'rounded-lg border border-gray-300 bg-white px-4 py-2 text-sm font-medium text-gray-700 shadow-sm ' +
  'transition-colors';

const disabledLook = 'disabled:cursor-not-allowed disabled:opacity-50';

/** The main action of a form, which is off while it runs. */
export const primaryButtonClass = `${primaryLook} enabled:hover:bg-blue-700 ${disabledLook}`;

export const secondaryButtonClass = `${secondaryLook} enabled:hover:bg-gray-50 ${disabledLook}`;

/** The same looks for buttons that are never turned off. */
export const primaryActionClass = `${primaryLook} hover:bg-blue-700`;

export const secondaryActionClass = `${secondaryLook} hover:bg-gray-50`;
