import { useCallback, useInsertionEffect, useRef } from 'react';

// A function that never changes and always calls the `fn` of the last committed render: for the
// callbacks a component hands to code that outlives a render (requests, timers, listeners). Unlike
// an effect event it may be called from event handlers and from other callbacks; the function it
// calls is taken over when a render commits, never while one runs, so a render that is thrown away
// leaves no trace. Not to be called during a render.
export function useStableCallback(fn) {
  const latest = useRef(fn);
  useInsertionEffect(() => {
    latest.current = fn;
  });
  return useCallback((...args) => latest.current?.(...args), []);
}
