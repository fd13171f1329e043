/**
 * Entry editors open anywhere on the page. A lock leaves an open editor with
 * what was typed in it (it waits behind the unlock screen), so the page's
 * process must then be kept; with none open, a lock may replace it.
 */
let open = 0;

/** Counts one open editor until the returned function is called (once). */
export function holdDraft(): () => void {
  open += 1;
  let released = false;
  return () => {
    if (released) return;
    released = true;
    open -= 1;
  };
}

export function hasOpenDraft(): boolean {
  return open > 0;
}
