import type { ReactNode } from 'react';

// Whole class names, so that Tailwind finds every one of them in the source.
const LAYOUTS = {
  /** A band across the foot of a panel, under a rule, on a grey ground. */
  band: 'flex shrink-0 justify-end gap-3 border-t border-gray-200 bg-gray-50 px-6 py-4',
  /** Under the last field of a form that fills the dialog. */
  form: 'flex justify-end gap-3 pt-2',
  /** One button as wide as a small notice. */
  notice: 'px-6 pt-5 pb-6',
} as const;

/** The row of buttons at the foot of a dialog, the main one last. */
export function DialogFooter({
  layout = 'band',
  children,
}: {
  layout?: keyof typeof LAYOUTS;
  children: ReactNode;
}) {
  return <div className={LAYOUTS[layout]}>{children}</div>;
}

/**
 * The button of a dialog that asks for nothing but to be read: it closes the dialog, and the
 * focus starts on it.
 */
export function DismissButton({
  onClick,
  className,
  children,
}: {
  onClick: () => void;
  className: string;
  children: ReactNode;
}) {
  return (
    <button type="button" onClick={onClick} data-autofocus className={className}>
      {children}
    </button>
  );
}
