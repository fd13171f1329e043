import type { ReactNode } from 'react';

interface ModalLayerProps {
  /** Stacking of the whole layer, e.g. "z-50"; dialogs nested in `above` stack inside it. */
  layerClassName: string;
  /** Tint of the backdrop; most dialogs use black at 60 %. */
  backdropClassName?: string;
  labelledBy: string;
  /** The panel, centred; the layer scrolls when the window is too short for it. */
  children: ReactNode;
  /** A dialog that this one opens above itself. */
  above?: ReactNode;
}

/**
 * A full-window layer with a dark, blurred backdrop. It deliberately has no
 * click or Escape handler: a dialog closes only through its own buttons, so a
 * stray click beside a form cannot throw away what was typed.
 *
 * The blur sits on a sibling of the panel rather than on the layer itself,
 * because backdrop-filter would turn the layer into the containing block of a
 * nested fixed dialog and let that dialog scroll away with the panel.
 */
export function ModalLayer({
  layerClassName,
  backdropClassName = 'bg-black/60',
  labelledBy,
  children,
  above,
}: ModalLayerProps) {
  return (
    <div className={`fixed inset-0 ${layerClassName}`}>
      <div
        className={`absolute inset-0 backdrop-blur-sm ${backdropClassName}`}
        aria-hidden="true"
      />
      <div
        role="dialog"
        aria-modal="true"
        aria-labelledby={labelledBy}
        className="absolute inset-0 overflow-y-auto"
      >
        <div className="flex min-h-full items-center justify-center p-4">{children}</div>
      </div>
      {above}
    </div>
  );
}
