import 'react';

declare module 'react' {
  interface HTMLAttributes<T> {
    /** Element Timing API: lets the figures script time the unlock screen's first paint. */
    elementtiming?: string;
  }
}
