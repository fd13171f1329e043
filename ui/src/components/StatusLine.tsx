import {
  createContext,
  useContext,
  useEffect,
  useMemo,
  useRef,
  useState,
  type ReactNode,
} from 'react';
import { CircleCheck, TriangleExclamationPoint } from 'lucide-react';
import { useClipboard } from '../vault/clipboardContext';
import { useVaultSession } from '../vault/vaultSessionContext';
import { hasOpenModal } from './modalStack';

export interface UndoOptions {
  /** The "元に戻す" button takes the focus (the step was taken from the keyboard). */
  takeFocus?: boolean;
  /** Puts the focus somewhere harmless, when the notice goes away while it holds the focus. */
  returnFocus?: () => void;
}

export interface StatusApi {
  /** Says in a few words what just happened, for a few seconds. */
  say(message: string): void;
  /**
   * Says what happened and offers to take it back, for a few seconds. A later offer shows
   * above it; once that one is taken back, this one shows again, until the notice times out.
   */
  offerUndo(message: string, undo: () => void, options?: UndoOptions): void;
}

// Without a provider (a screen tested on its own) nothing is said.
/** Presses closer together than this after a delete are one press repeated by mistake. */
const DOUBLE_PRESS_MS = 500;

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

/** What the status line says after an unlock that had to leave values of the vault out. */
export const unreadableValuesText = (count: number) =>
  `保管庫の値のうち ${count} 個を読み取れなかったため、その値を除いて開きました。`;

/** What the status line says after a save whose backup could not be made. */
export const backupFailureText = (message: string) =>
  `保存しました（バックアップを作成できませんでした：${message}）`;

// The plain word for a save, which the warning about its backup already says.
const SAVED = '保存しました';

function isTextField(target: EventTarget | null): boolean {
  return (
    target instanceof HTMLElement && target.matches('input, textarea, select, [contenteditable]')
  );
}

/**
 * The line at the bottom of the window that says what happened: a save, a
 * backup that failed, an undoable delete, the clipboard that is about to be
 * emptied. It never asks for anything; it takes the focus only for an undo
 * offered for a step taken from the keyboard. What it says is read out by
 * screen readers once; the countdown's ticking is not.
 */
export function StatusProvider({ children }: { children: ReactNode }) {
  const { isAuthenticated, backupFailure, unreadableValues } = useVaultSession();
  const { clipboardClearsAt } = useClipboard();
  const [message, setMessage] = useState<Said | null>(null);
  const [warning, setWarning] = useState<Said | null>(null);
  const [seenFailure, setSeenFailure] = useState(backupFailure);
  const [seenUnreadable, setSeenUnreadable] = useState(unreadableValues);
  // The offers still pending, the newest last; the notice shows the newest.
  const [offers, setOffers] = useState<UndoOffer[]>([]);
  const offer = offers.length > 0 ? offers[offers.length - 1] : null;
  const notice = useRef<HTMLDivElement>(null);
  const undoButton = useRef<HTMLButtonElement>(null);
  /** Set when the next offer drawn is to take the focus. */
  const focusUndo = useRef(false);
  /** When a delete last handed the focus to "元に戻す". */
  const focusedAt = useRef(-Infinity);
  /** Set when the notice went away with the focus in it: where the focus goes instead. */
  const refocus = useRef<(() => void) | null>(null);
  // While the pointer or the focus is on the offer it stays: nobody should
  // lose the button while reaching for it.
  const [held, setHeld] = useState(false);
  // Both belong to the pending clear; without one they are not shown (see below).
  const [countdown, setCountdown] = useState<number | null>(null);
  const [countdownNotice, setCountdownNotice] = useState('');
  const [wasAuthenticated, setWasAuthenticated] = useState(isAuthenticated);
  const offerRef = useRef(offer);
  const offersRef = useRef(offers);

  // A lock (or an unlock) ends whatever was being said: an offer to undo
  // holds the deleted entry, which a locked session must not keep.
  if (wasAuthenticated !== isAuthenticated) {
    setWasAuthenticated(isAuthenticated);
    setMessage(null);
    setWarning(null);
    setOffers([]);
    setHeld(false);
  }

  // A save that went through without its backup says so, once per save (two alike differ in time).
  if (backupFailure !== seenFailure) {
    setSeenFailure(backupFailure);
    if (backupFailure !== null && backupFailure.at !== seenFailure?.at) {
      setWarning({ text: backupFailureText(backupFailure.message) });
    }
  }

  // An unlock that left damaged values out says so, once: after the unlock has cleared the line.
  if (unreadableValues !== seenUnreadable) {
    setSeenUnreadable(unreadableValues);
    if (unreadableValues !== null && unreadableValues.at !== seenUnreadable?.at) {
      setWarning({ text: unreadableValuesText(unreadableValues.count) });
    }
  }

  const api = useMemo<StatusApi>(
    () => ({
      say: (text) => setMessage({ text }),
      offerUndo: (text, undo, options = {}) => {
        let done = false;
        const made: UndoOffer = {
          text,
          undo: () => {
            if (done) return;
            done = true;
            const remaining = offersRef.current.filter((pending) => pending !== made);
            offersRef.current = remaining;
            setOffers((current) => current.filter((pending) => pending !== made));
            if (remaining.length === 0) {
              // The button goes with the notice: the focus must not fall out of the page,
              // nor onto whatever comes next in it.
              if (options.returnFocus && notice.current?.contains(document.activeElement)) {
                refocus.current = options.returnFocus;
              }
              setHeld(false);
            }
            undo();
          },
        };
        offersRef.current = [...offersRef.current, made];
        if (options.takeFocus) focusUndo.current = true;
        setOffers((current) => [...current, made]);
      },
    }),
    [],
  );

  useEffect(() => {
    if (!message) return;
    const timer = setTimeout(() => setMessage(null), MESSAGE_MS);
    return () => clearTimeout(timer);
  }, [message]);

  // Longer than a plain message: it is longer, and it asks the user to look into something.
  useEffect(() => {
    if (!warning) return;
    const timer = setTimeout(() => setWarning(null), UNDO_MS);
    return () => clearTimeout(timer);
  }, [warning]);

  useEffect(() => {
    offerRef.current = offer;
    offersRef.current = offers;
    if (focusUndo.current && offer) {
      focusUndo.current = false;
      focusedAt.current = performance.now();
      undoButton.current?.focus();
    }
    if (!offer && refocus.current) {
      const returnFocus = refocus.current;
      refocus.current = null;
      returnFocus();
    }
  }, [offer, offers]);

  // Each offer shown gets the full time; when it runs out, every pending offer goes.
  useEffect(() => {
    if (!offer || held) return;
    const timer = setTimeout(() => {
      offersRef.current = [];
      setOffers([]);
    }, UNDO_MS);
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
  const shownMessage = warning && message?.text === SAVED ? null : message;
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
          {shownMessage?.text}
        </p>
        <p role="status" className="sr-only">
          {warning?.text}
        </p>
        <p role="status" className="sr-only">
          {offer?.text}
        </p>
        <p role="status" className="sr-only">
          {clearNotice}
        </p>
        {offer && (
          <div
            ref={notice}
            className="pointer-events-auto flex max-w-full items-center gap-3 rounded-xl bg-gray-900 py-2 pr-2 pl-4 text-sm text-white shadow-lg"
            onPointerEnter={() => setHeld(true)}
            onPointerLeave={() => setHeld(false)}
            onFocus={() => setHeld(true)}
            onBlur={() => setHeld(false)}
          >
            <span className="min-w-0 truncate">{offer.text}</span>
            <button
              ref={undoButton}
              type="button"
              onClick={offer.undo}
              // A key held down since the step that brought the focus here, or pressed twice in
              // a row as a slip, does not take it back: a deliberate press comes a moment later.
              onKeyDown={(event) => {
                const slip =
                  event.repeat || performance.now() - focusedAt.current < DOUBLE_PRESS_MS;
                if (slip && (event.key === 'Enter' || event.key === ' ')) {
                  event.preventDefault();
                }
              }}
              title="元に戻す (Ctrl+Z)"
              aria-keyshortcuts="Control+Z"
              className="shrink-0 rounded-lg px-3 py-1 font-semibold text-blue-300 hover:bg-white/10 hover:text-blue-200"
            >
              元に戻す
            </button>
          </div>
        )}
        {warning && (
          <div
            aria-hidden="true"
            className="flex max-w-full items-center gap-2 rounded-xl border border-amber-300 bg-amber-50 px-4 py-1.5 text-sm text-amber-900 shadow-lg"
          >
            <TriangleExclamationPoint className="size-4 shrink-0 text-amber-600" />
            {warning.text}
          </div>
        )}
        {shownMessage && (
          <div
            aria-hidden="true"
            className={`${pill} flex items-center gap-2 bg-gray-900 text-white`}
          >
            <CircleCheck className="size-4 text-emerald-400" />
            {shownMessage.text}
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
