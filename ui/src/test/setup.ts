import '@testing-library/jest-dom/vitest';
import { cleanup } from '@testing-library/react';
import { afterEach } from 'vitest';
import { setTransport } from '../bridge';

afterEach(() => {
  cleanup();
  setTransport(null);
  // The program's session storage outlives a page; each test starts a program of its own. Tests
  // of the development server run in Node, which has none.
  if (typeof sessionStorage !== 'undefined') sessionStorage.clear();
});
