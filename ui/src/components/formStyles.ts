/** The class strings of the form controls that the screens share. */

export const controlClass =
  'mt-1 block rounded-lg border border-gray-300 bg-white px-3 py-2 text-sm shadow-sm ' +
  'placeholder:text-gray-400 focus:border-blue-500 focus:ring-2 focus:ring-blue-500/20 focus:outline-none';

export const labelClass = 'text-sm font-medium text-gray-700';

export const primaryButtonClass =
  'rounded-lg bg-blue-600 px-4 py-2 text-sm font-semibold text-white shadow-sm transition-colors ' +
  'enabled:hover:bg-blue-700 disabled:cursor-not-allowed disabled:opacity-50';

export const secondaryButtonClass =
  'rounded-lg border border-gray-300 bg-white px-4 py-2 text-sm font-medium text-gray-700 shadow-sm ' +
  'transition-colors enabled:hover:bg-gray-50 disabled:cursor-not-allowed disabled:opacity-50';
