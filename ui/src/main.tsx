import './index.css';
import { markFirstFrame } from './early';
import { start } from './startup/start';

const root = document.getElementById('root')!;

if (root.firstElementChild !== null) {
  // The build pre-rendered the page (see early.ts): it is on screen before any script,
  // and React takes it over once that first frame is on its way. A form sent meanwhile is held
  // back and sent again once React is in charge.
  let held = null as HTMLFormElement | null;
  const hold = (event: SubmitEvent) => {
    event.preventDefault();
    event.stopImmediatePropagation();
    if (event.target instanceof HTMLFormElement) held = event.target;
  };
  document.addEventListener('submit', hold, true);
  requestAnimationFrame(() => {
    markFirstFrame();
    start(root, () => {
      document.removeEventListener('submit', hold, true);
      // Once React has taken in what was typed meanwhile.
      if (held) setTimeout(() => held?.requestSubmit());
    });
  });
} else {
  start(root);
}
