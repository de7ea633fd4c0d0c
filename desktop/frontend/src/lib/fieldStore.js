import { useSyncExternalStore } from 'react';

// What is typed into a form, kept outside React's state: a key typed redraws only what reads the
// value it changed (useField), never the dialog around it. `set` takes the values it changes, or a
// function of the current values that returns them; a change to nothing tells nobody.
export function createFieldStore(initial) {
  let value = { ...initial };
  const listeners = new Set();
  return {
    get: () => value,
    set(patch) {
      const changes = typeof patch === 'function' ? patch(value) : patch;
      if (Object.keys(changes).every((k) => Object.is(value[k], changes[k]))) return;
      value = { ...value, ...changes };
      for (const listener of [...listeners]) listener();
    },
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
  };
}

// What `pick` takes of a store's values: the component redraws only when that changes (compared
// with Object.is, so pick a string, a number, a flag or an object the store holds).
export function useField(store, pick) {
  return useSyncExternalStore(store.subscribe, () => pick(store.get()));
}

// Calls `onChange(values)` after every change of the named values (not of the others), until the
// returned function is called.
export function watchFields(store, names, onChange) {
  let last = store.get();
  return store.subscribe(() => {
    const now = store.get();
    const changed = names.some((k) => !Object.is(now[k], last[k]));
    last = now;
    if (changed) onChange(now);
  });
}
