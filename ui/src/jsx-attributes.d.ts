import 'react';

declare module 'react' {
  // eslint-disable-next-line @typescript-eslint/no-unused-vars -- merged declarations must repeat React's type parameter
  interface HTMLAttributes<T> {
    /** Element Timing API: lets the figures script time the unlock screen's first paint. */
    elementtiming?: string;
  }
}
