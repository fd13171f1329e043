import {
  createContext,
  useContext,
  useEffect,
  useMemo,
  useRef,
  useState,
  type ReactNode,
} from 'react';
import { CircleCheck } from 'lucide-react';
import { useClipboard } from '../vault/clipboardContext';
import { useVaultSession } from '../vault/vaultSessionContext';
import { hasOpenModal } from './modalStack';

export interface StatusApi {
  /** Says in a few words what just happened, for a few seconds. */
  say(message: string): void;
  /** Says what happened and offers to take it back, for a few seconds; a later offer replaces it. */
  offerUndo(message: string, undo: () => void): void;
}

// Without a provider (a screen tested on its own) nothing is said.
const StatusContext = createContext<StatusApi>({ say() {}, offerUndo() {} });

export const useStatus = () => useContext(StatusContext);

const MESSAGE_MS = 4000;
const UNDO_MS = 8000;

interface Said {
  text: string;
}

interface UndoOffer extends Said {
  undo: () => void;
}

function isTextField(target: EventTarget | null): boolean {
  return (
    target instanceof HTMLElement && target.matches('input, textarea, select, [contenteditable]')
  );
}

/**
 * The line at the bottom of the window that says what happened: a save, an
 * undoable delete, the clipboard that is about to be emptied. It never asks
 * for anything and never takes the focus. What it says is read out by screen
 * readers once; the countdown's ticking is not.
 */
export function StatusProvider({ children }: { children: ReactNode }) {
  const { isAuthenticated } = useVaultSession();
  const { clipboardClearsAt } = useClipboard();
  const [message, setMessage] = useState<Said | null>(null);
  const [offer, setOffer] = useState<UndoOffer | null>(null);
  // While the pointer or the focus is on the offer it stays: nobody should
  // lose the button while reaching for it.
  const [held, setHeld] = useState(false);
  // Both belong to the pending clear; without one they are not shown (see below).
  const [countdown, setCountdown] = useState<number | null>(null);
  const [countdownNotice, setCountdownNotice] = useState('');
  const [wasAuthenticated, setWasAuthenticated] = useState(isAuthenticated);
  const offerRef = useRef(offer);

  // A lock (or an unlock) ends whatever was being said: an offer to undo
  // holds the deleted entry, which a locked session must not keep.
  if (wasAuthenticated !== isAuthenticated) {
    setWasAuthenticated(isAuthenticated);
    setMessage(null);
    setOffer(null);
    setHeld(false);
  }

  const api = useMemo<StatusApi>(
    () => ({
      say: (text) => setMessage({ text }),
      offerUndo: (text, undo) => {
        let done = false;
        setOffer({
          text,
          undo: () => {
            if (done) return;
            done = true;
            setOffer(null);
            setHeld(false);
            undo();
          },
        });
      },
    }),
    [],
  );

  useEffect(() => {
    if (!message) return;
    const timer = setTimeout(() => setMessage(null), MESSAGE_MS);
    return () => clearTimeout(timer);
  }, [message]);

  useEffect(() => {
    offerRef.current = offer;
    if (!offer || held) return;
    const timer = setTimeout(() => setOffer(null), UNDO_MS);
    return () => clearTimeout(timer);
  }, [offer, held]);

  // Ctrl+Z takes the delete back, as in other programs, unless a field has the
  // focus (where it undoes typing) or a modal view is open.
  useEffect(() => {
    function onKeyDown(event: KeyboardEvent) {
      const current = offerRef.current;
      if (!current || !event.ctrlKey || event.altKey || event.metaKey || event.shiftKey) return;
      if (event.key.toLowerCase() !== 'z' || event.defaultPrevented || event.isComposing) return;
      if (isTextField(event.target) || hasOpenModal()) return;
      event.preventDefault();
      current.undo();
    }
    document.addEventListener('keydown', onKeyDown);
    return () => document.removeEventListener('keydown', onKeyDown);
  }, []);

  // Counts down whole seconds to the pending clear, ticking on the second.
  // Screen readers hear the first figure only, not one line a second.
  useEffect(() => {
    if (clipboardClearsAt === null) return;
    let timer: ReturnType<typeof setTimeout>;
    let first = true;
    const tick = () => {
      const left = clipboardClearsAt - Date.now();
      const seconds = Math.max(1, Math.ceil(left / 1000));
      setCountdown(seconds);
      if (first) setCountdownNotice(`${seconds}秒後にクリップボードを消去します`);
      first = false;
      timer = setTimeout(tick, left > 0 ? left % 1000 || 1000 : 1000);
    };
    tick();
    return () => clearTimeout(timer);
  }, [clipboardClearsAt]);
  const secondsLeft = clipboardClearsAt === null ? null : countdown;
  const clearNotice = clipboardClearsAt === null ? '' : countdownNotice;

  const pill = 'rounded-full px-4 py-1.5 text-sm shadow-lg';
  return (
    <StatusContext value={api}>
      {children}
      {/* A landmark of its own, beside the header and the main area. */}
      <section
        aria-label="お知らせ"
        className="pointer-events-none fixed inset-x-0 bottom-4 z-40 flex flex-col items-center gap-2 px-4"
      >
        {/* Live regions that are always there, so that a new text in them is read out. */}
        <p role="status" className="sr-only">
          {message?.text}
        </p>
        <p role="status" className="sr-only">
          {offer?.text}
        </p>
        <p role="status" className="sr-only">
          {clearNotice}
        </p>
        {offer && (
          <div
            className="pointer-events-auto flex max-w-full items-center gap-3 rounded-xl bg-gray-900 py-2 pr-2 pl-4 text-sm text-white shadow-lg"
            onPointerEnter={() => setHeld(true)}
            onPointerLeave={() => setHeld(false)}
            onFocus={() => setHeld(true)}
            onBlur={() => setHeld(false)}
          >
            <span className="min-w-0 truncate">{offer.text}</span>
            <button
              type="button"
              onClick={offer.undo}
              title="元に戻す (Ctrl+Z)"
              aria-keyshortcuts="Control+Z"
              className="shrink-0 rounded-lg px-3 py-1 font-semibold text-blue-300 hover:bg-white/10 hover:text-blue-200"
            >
              元に戻す
            </button>
          </div>
        )}
        {message && (
          <div
            aria-hidden="true"
            className={`${pill} flex items-center gap-2 bg-gray-900 text-white`}
          >
            <CircleCheck className="size-4 text-emerald-400" />
            {message.text}
          </div>
        )}
        {secondsLeft !== null && (
          <div
            aria-hidden="true"
            className={`${pill} border border-gray-200 bg-white text-gray-700 tabular-nums`}
          >
            {secondsLeft}秒後にクリップボードを消去します
          </div>
        )}
      </section>
    </StatusContext>
  );
}
