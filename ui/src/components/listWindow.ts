import { defaultRangeExtractor, useVirtualizer, type Range } from '@tanstack/react-virtual';
import {
  useCallback,
  useEffect,
  useLayoutEffect,
  useRef,
  useState,
  type Key,
  type RefObject,
} from 'react';
import type { ListView } from '../types';

/*
 * The list draws only the lines of entries near the visible part of its scrolling ancestor, so
 * that fifty thousand entries cost what fifty do: a line is one row, or as many cards as stand
 * side by side at the window's width. Where nothing is laid out (no scrolling ancestor with a
 * height), every line is drawn.
 */

/**
 * How far beyond the visible part lines are drawn, so that a scroll shows lines already there.
 * Every keystroke in the search builds them all anew, and in WebKitGTK each line's elements and
 * layout cost their time: two lines of cards, or ten rows, on each side.
 */
const OVERSCAN_PX = 320;

/** The widths at which a second and a third card fit beside the first (the grid's own). */
const TWO_CARDS = '(min-width: 640px)';
const THREE_CARDS = '(min-width: 1024px)';

function cardsPerLine(): number {
  if (typeof window.matchMedia !== 'function') return 1;
  if (window.matchMedia(THREE_CARDS).matches) return 3;
  return window.matchMedia(TWO_CARDS).matches ? 2 : 1;
}

/** Entries side by side: one in the rows, one to three cards by the window's width. */
export function useEntriesPerLine(view: ListView): number {
  const [cards, setCards] = useState(cardsPerLine);
  useEffect(() => {
    if (typeof window.matchMedia !== 'function') return;
    const queries = [TWO_CARDS, THREE_CARDS].map((query) => window.matchMedia(query));
    const update = () => setCards(cardsPerLine());
    for (const query of queries) query.addEventListener('change', update);
    return () => {
      for (const query of queries) query.removeEventListener('change', update);
    };
  }, []);
  return view === 'rows' ? 1 : cards;
}

/** The nearest ancestor that scrolls vertically, if it has a height of its own. */
function scrollingAncestor(element: HTMLElement | null): HTMLElement | null {
  for (let node = element?.parentElement; node; node = node.parentElement) {
    const { overflowY } = getComputedStyle(node);
    if (overflowY === 'auto' || overflowY === 'scroll') return node.clientHeight > 0 ? node : null;
  }
  return null;
}

/** Where the list starts in its scrolling ancestor's content. */
function offsetIn(list: HTMLElement, scroller: HTMLElement): number {
  return (
    list.getBoundingClientRect().top - scroller.getBoundingClientRect().top + scroller.scrollTop
  );
}

export interface ListWindow {
  /** Whether only the lines near the visible part are drawn. */
  windowed: boolean;
  /** False until the list's layout tells whether it is windowed: no entry is drawn before. */
  ready: boolean;
  /** The lines to draw: their index, React key and place; every line when not windowed. */
  lines: { index: number; key: Key; start: number }[];
  /** The height of all lines together (windowed only). */
  totalSize: number;
  /** Where the list starts in the scrolling content: a line's `start` counts from there. */
  scrollMargin: number;
  /** Put on each drawn line, which carries `data-index`, so that its real height is known. */
  measureLine: (element: Element | null) => void;
  /** The entry's place in the list from its element, drawn in a line or in the plain list. */
  indexOf: (entry: HTMLElement) => number;
  /** Gives the entry the focus, scrolling it into view first when it is not drawn. */
  focusEntry: (index: number) => void;
  /** Scrolls the entry into view (one just added or put back). */
  revealEntry: (index: number) => void;
  /** The entry about to take the focus once its line is drawn, or -1. */
  pendingFocus: () => number;
}

interface ListWindowOptions {
  list: RefObject<HTMLElement | null>;
  count: number;
  perLine: number;
  /** The first guess of a line's height, until it is drawn and measured. */
  lineHeight: number;
  /** A React key for a line, so that a measured height stays with its entries. */
  lineKey: (line: number) => string | number;
  /** The entry that must stay drawn (the list's Tab stop), or -1. */
  keep: number;
}

export function useListWindow({
  list,
  count,
  perLine,
  lineHeight,
  lineKey,
  keep,
}: ListWindowOptions): ListWindow {
  // Unknown (undefined) until the list is first laid out: nothing is drawn before, so that the
  // entries are not drawn once in the plain list and again, anew, in lines.
  const [scroller, setScroller] = useState<HTMLElement | null | undefined>(undefined);
  const [margin, setMargin] = useState(0);
  const pendingFocus = useRef(-1);
  const lineCount = Math.ceil(count / perLine);
  // The Tab stop's line and the line of an entry about to take the focus stay drawn: a focused
  // entry scrolled far away must not take the focus with it when its line goes.
  // As a text, so that the range is worked out again when they change, not only on a scroll.
  const kept = [keep, pendingFocus.current]
    .filter((index) => index >= 0 && index < count)
    .map((index) => Math.floor(index / perLine))
    .join(',');

  // Looked for again when the list comes back after being empty: it is not drawn then.
  const drawn = count > 0;
  useLayoutEffect(() => {
    const found = drawn ? scrollingAncestor(list.current) : null;
    setScroller(found);
    if (found && list.current) setMargin(offsetIn(list.current, found));
  }, [list, drawn]);

  // The toolbar above the list changes height with the window's width.
  useLayoutEffect(() => {
    if (!scroller || !list.current) return;
    const measure = () => setMargin(offsetIn(list.current!, scroller));
    measure();
    window.addEventListener('resize', measure);
    return () => window.removeEventListener('resize', measure);
  }, [scroller, list]);

  const rangeExtractor = useCallback(
    (range: Range) => {
      const drawn = defaultRangeExtractor(range);
      const extra = (kept === '' ? [] : kept.split(',').map(Number)).filter(
        (line) => !drawn.includes(line),
      );
      return extra.length === 0 ? drawn : [...drawn, ...extra].sort((a, b) => a - b);
    },
    [kept],
  );

  // The page is not built with the React compiler; the hint that it would skip this hook is moot.
  // eslint-disable-next-line react-hooks/incompatible-library
  const virtualizer = useVirtualizer({
    count: lineCount,
    enabled: Boolean(scroller),
    getScrollElement: () => scroller ?? null,
    estimateSize: () => lineHeight,
    overscan: Math.ceil(OVERSCAN_PX / lineHeight),
    scrollMargin: margin,
    getItemKey: lineKey,
    rangeExtractor,
  });

  const lineElement = useCallback(
    (line: number) =>
      list.current?.querySelector<HTMLElement>(`:scope > [data-index="${line}"]`) ?? null,
    [list],
  );

  const indexOf = useCallback(
    (entry: HTMLElement) => {
      const parent = entry.parentElement!;
      const first = parent === list.current ? 0 : Number(parent.dataset.index) * perLine;
      return first + Array.prototype.indexOf.call(parent.children, entry);
    },
    [list, perLine],
  );

  const drawnEntry = useCallback(
    (index: number): HTMLElement | null => {
      if (!scroller) return (list.current?.children[index] as HTMLElement) ?? null;
      const line = lineElement(Math.floor(index / perLine));
      return (line?.children[index % perLine] as HTMLElement | undefined) ?? null;
    },
    [scroller, list, lineElement, perLine],
  );

  const focusEntry = useCallback(
    (index: number) => {
      const entry = drawnEntry(index);
      if (entry) {
        pendingFocus.current = -1;
        entry.focus();
        return;
      }
      if (!scroller) return;
      pendingFocus.current = index;
      virtualizer.scrollToIndex(Math.floor(index / perLine), { align: 'auto' });
    },
    [drawnEntry, scroller, virtualizer, perLine],
  );

  // An entry asked for before its line was drawn takes the focus once it is.
  useLayoutEffect(() => {
    if (pendingFocus.current < 0) return;
    const entry = drawnEntry(pendingFocus.current);
    if (!entry) return;
    pendingFocus.current = -1;
    entry.focus();
  });

  const revealEntry = useCallback(
    (index: number) => {
      if (!scroller) {
        drawnEntry(index)?.scrollIntoView?.({ block: 'nearest' });
        return;
      }
      virtualizer.scrollToIndex(Math.floor(index / perLine), { align: 'auto' });
    },
    [scroller, drawnEntry, virtualizer, perLine],
  );

  const windowed = Boolean(scroller);
  const lines = windowed
    ? virtualizer.getVirtualItems()
    : Array.from({ length: lineCount }, (_, index) => ({ index, key: lineKey(index), start: 0 }));
  return {
    windowed,
    ready: scroller !== undefined,
    lines,
    totalSize: virtualizer.getTotalSize(),
    scrollMargin: margin,
    measureLine: virtualizer.measureElement,
    indexOf,
    focusEntry,
    revealEntry,
    pendingFocus: () => (pendingFocus.current < count ? pendingFocus.current : -1),
  };
}
