/**
 * The modal views that are open, and what that means for the rest of the page:
 * only the topmost one can be focused or used. Everything else in the body (the
 * page and the modal views beneath) is made inert, which takes it out of the
 * tab order, out of the reach of clicks and out of the accessibility tree, while
 * it stays drawn behind the backdrop. Each view's layer is a direct child of
 * the body, so "everything else" is simply its siblings; the unlock screen's
 * stands in the page, and then its ancestors' siblings count too.
 *
 * Stacking follows the same order as focus: views opened later lie above
 * earlier ones, except that a view opened "above all" (the unlock screen, and
 * what it opens) stays above views opened after it beneath, such as a failure
 * notice that arrives once the session is already locked.
 */

interface OpenModal {
  layer: HTMLElement;
  aboveAll: boolean;
  order: number;
  /** The element that had the focus when the view opened. */
  opener: Element | null;
  /** The last element focused inside the view, to come back to from a view opened above it. */
  lastFocused: HTMLElement | null;
}

/** Above the page's own content, which never uses a z-index of its own this high. */
const BASE_Z_INDEX = 50;

const FOCUSABLE =
  'a[href], button, input:not([type="hidden"]), select, textarea, [tabindex], [contenteditable="true"]';

const open: OpenModal[] = [];
let opened = 0;
/** Only what this module made inert is ever made usable again. */
const madeInert = new Set<Element>();

export function hasOpenModal(): boolean {
  return open.length > 0;
}

function stacked(): OpenModal[] {
  return [...open].sort((a, b) => Number(a.aboveAll) - Number(b.aboveAll) || a.order - b.order);
}

function topmost(): OpenModal | undefined {
  return stacked().at(-1);
}

function isVisible(element: HTMLElement): boolean {
  // Engines without checkVisibility (test DOMs) lay nothing out; count everything as shown.
  return typeof element.checkVisibility === 'function'
    ? element.checkVisibility({ visibilityProperty: true })
    : true;
}

/** The elements that Tab visits inside `root`, in document order. */
export function tabbableElements(root: HTMLElement): HTMLElement[] {
  return Array.from(root.querySelectorAll<HTMLElement>(FOCUSABLE)).filter(
    (element) =>
      element.tabIndex >= 0 &&
      !element.matches(':disabled') &&
      element.closest('[inert]') === null &&
      isVisible(element),
  );
}

/**
 * Where the focus goes when a view opens: the element marked `data-autofocus`,
 * else the first field, else the first control.
 */
function initialFocus(layer: HTMLElement): HTMLElement | undefined {
  const candidates = tabbableElements(layer);
  return (
    candidates.find((element) => element.hasAttribute('data-autofocus')) ??
    candidates.find((element) => element.matches('input, select, textarea')) ??
    candidates[0]
  );
}

function focus(element: Element | null | undefined): boolean {
  if (!(element instanceof HTMLElement) || !element.isConnected) return false;
  element.focus();
  return document.activeElement === element;
}

function update(): void {
  const order = stacked();
  order.forEach((modal, index) => {
    modal.layer.style.zIndex = String(BASE_Z_INDEX + index);
  });
  const top = order.at(-1)?.layer ?? null;
  for (const element of madeInert) {
    if (!element.isConnected) madeInert.delete(element);
  }
  // Everything but the top view: its siblings, and those of each element it stands in up to
  // the body (a view drawn in place, not straight into the body, has some).
  const besideTop = new Set<Element>();
  for (let view = top; view?.parentElement; view = view.parentElement) {
    for (const sibling of Array.from(view.parentElement.children)) {
      if (sibling !== view) besideTop.add(sibling);
    }
    if (view.parentElement === document.body) break;
  }
  for (const element of Array.from(madeInert)) {
    if (!besideTop.has(element)) {
      element.removeAttribute('inert');
      madeInert.delete(element);
    }
  }
  for (const element of besideTop) {
    if (!element.hasAttribute('inert')) {
      element.setAttribute('inert', '');
      madeInert.add(element);
    }
  }
}

/**
 * Tab and Shift+Tab go round inside the topmost view. Making the rest inert
 * keeps the focus off the page, but from the last control the browser would
 * still move it out of the document (to its own toolbar, or nowhere).
 */
function keepTabInside(event: KeyboardEvent): void {
  if (event.key !== 'Tab' || event.altKey || event.ctrlKey || event.metaKey) return;
  const top = topmost();
  if (!top) return;
  const controls = tabbableElements(top.layer);
  const first = controls[0];
  const last = controls.at(-1);
  if (!first || !last) {
    event.preventDefault();
    return;
  }
  const active = document.activeElement;
  const inside = active !== null && top.layer.contains(active);
  let next: HTMLElement | undefined;
  if (!inside) next = event.shiftKey ? last : first;
  else if (event.shiftKey && active === first) next = last;
  else if (!event.shiftKey && active === last) next = first;
  if (next) {
    event.preventDefault();
    next.focus();
  }
}

function rememberFocus(event: FocusEvent): void {
  const top = topmost();
  if (top && event.target instanceof HTMLElement && top.layer.contains(event.target)) {
    top.lastFocused = event.target;
  }
}

/**
 * Registers a view's layer (a direct child of the body, or drawn in place) as
 * open, makes the rest of the page inert and moves the focus into it. The
 * returned function closes it again and gives the focus back to `opener`, the
 * element that had the focus when the view was asked for.
 */
export function openModal(
  layer: HTMLElement,
  aboveAll: boolean,
  opener: Element | null,
): () => void {
  const modal: OpenModal = {
    layer,
    aboveAll,
    order: ++opened,
    opener: opener && opener !== document.body && !layer.contains(opener) ? opener : null,
    lastFocused: null,
  };
  if (open.length === 0) {
    document.addEventListener('keydown', keepTabInside, true);
    document.addEventListener('focusin', rememberFocus, true);
  }
  open.push(modal);
  update();
  if (topmost() === modal) focus(initialFocus(layer));

  return () => {
    const wasTop = topmost() === modal;
    open.splice(open.indexOf(modal), 1);
    update();
    if (open.length === 0) {
      document.removeEventListener('keydown', keepTabInside, true);
      document.removeEventListener('focusin', rememberFocus, true);
    }
    // A view closing beneath another (a save finishing under the unlock
    // screen) must not pull the focus away from the one in use.
    if (!wasTop) return;
    const next = topmost();
    // After the commit that closed the view: the opener may be drawn anew in
    // that same commit (the header's buttons come back with an unlock), and
    // its successor, carrying the same id, exists only once it is done.
    queueMicrotask(() => {
      if (topmost() !== next) return; // another view has opened and took the focus
      const opener = modal.opener;
      const successor = opener?.id ? document.getElementById(opener.id) : null;
      const candidates: (Element | null | undefined)[] = [opener, successor].filter(
        (element) => element && (!next || next.layer.contains(element)),
      );
      if (next) candidates.push(next.lastFocused, initialFocus(next.layer));
      candidates.some(focus);
    });
  };
}
