import './index.css';
import { markFirstFrame } from './startup/early';

const root = document.getElementById('root')!;

if (root.firstElementChild !== null) {
  // The build pre-rendered the page (see startup/early.ts): it is on screen before any script,
  // and the rest of the script is fetched only once that first frame is on its way. A form sent
  // meanwhile is held back and sent again once React is in charge.
  let held = null as HTMLFormElement | null;
  const hold = (event: SubmitEvent) => {
    event.preventDefault();
    event.stopImmediatePropagation();
    if (event.target instanceof HTMLFormElement) held = event.target;
  };
  document.addEventListener('submit', hold, true);
  requestAnimationFrame(() => {
    markFirstFrame();
    void import('./startup/start').then(({ start }) =>
      start(root, () => {
        document.removeEventListener('submit', hold, true);
        // Once React has taken in what was typed meanwhile.
        if (held) setTimeout(() => held?.requestSubmit());
      }),
    );
  });
} else {
  void import('./startup/start').then(({ start }) => start(root));
}
