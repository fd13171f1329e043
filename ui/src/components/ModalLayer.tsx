import {
  createContext,
  useContext,
  useLayoutEffect,
  useRef,
  useState,
  type ReactNode,
} from 'react';
import { createPortal } from 'react-dom';
import { openModal } from './modalStack';

/** Whether the layers being drawn belong to a view that lies above all others. */
const AboveAll = createContext(false);

interface ModalLayerProps {
  /** Tint of the backdrop; most dialogs use black at 60 %. */
  backdropClassName?: string;
  labelledBy: string;
  /** The element holding the text that describes the dialog, read after its title. */
  describedBy?: string;
  /**
   * The view stays above every other, even one opened after it (the unlock
   * screen); dialogs it opens inherit this.
   */
  aboveAll?: boolean;
  /** The panel, centred; the layer scrolls when the window is too short for it. */
  children: ReactNode;
  /** A dialog that this one opens above itself. */
  above?: ReactNode;
  /**
   * Drawn where it stands in the page instead of straight into the body: the unlock screen,
   * whose first frame the build pre-renders into the page, which React can only take over
   * (hydrate) where it stands.
   */
  inPlace?: boolean;
}

/**
 * A full-window layer with a dark, blurred backdrop, holding one modal view.
 * It deliberately has no click or Escape handler: a dialog closes only through
 * its own buttons, so a stray click beside a form cannot throw away what was
 * typed. While it is the topmost view, nothing else on the page can take the
 * focus or be used (see modalStack).
 *
 * The layer is drawn straight into the body, beside the page rather than inside
 * it, so that making "everything else" inert is making its siblings inert.
 *
 * The blur sits on a sibling of the panel rather than on the layer itself,
 * because backdrop-filter would turn the layer into the containing block of
 * anything fixed inside it.
 */
export function ModalLayer({
  backdropClassName = 'bg-black/60',
  labelledBy,
  describedBy,
  aboveAll = false,
  children,
  above,
  inPlace = false,
}: ModalLayerProps) {
  const inherited = useContext(AboveAll);
  const isAboveAll = aboveAll || inherited;
  const layer = useRef<HTMLDivElement>(null);
  // Read while rendering: by the time the layer is in the page, the commit
  // that opened it may have removed the control that had the focus (the
  // header's buttons give way to the badge when the session locks).
  const [opener] = useState(() => document.activeElement);

  // Before the first paint, so no frame shows the view beneath its owner or
  // lets a key reach the page.
  useLayoutEffect(() => openModal(layer.current!, isAboveAll, opener), [isAboveAll, opener]);

  const view = (
    <div ref={layer} className="fixed inset-0">
      <div
        className={`absolute inset-0 backdrop-blur-sm ${backdropClassName}`}
        aria-hidden="true"
      />
      <div
        role="dialog"
        aria-modal="true"
        aria-labelledby={labelledBy}
        aria-describedby={describedBy}
        className="absolute inset-0 overflow-y-auto"
      >
        <div className="flex min-h-full items-center justify-center p-4">{children}</div>
      </div>
    </div>
  );
  return (
    <AboveAll value={isAboveAll}>
      {inPlace ? view : createPortal(view, document.body)}
      {above}
    </AboveAll>
  );
}
