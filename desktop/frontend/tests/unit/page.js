// A React root in an element of its own for every test of a file: `page.host` is the element,
// `page.show(element)` renders into it; both go after each test, with any mocks.
import { act } from 'react';
import { createRoot } from 'react-dom/client';
import { afterEach, beforeEach, vi } from 'vitest';

globalThis.IS_REACT_ACT_ENVIRONMENT = true;

export function testPage() {
  const page = { host: null, root: null, show: (element) => act(() => page.root.render(element)) };
  beforeEach(() => {
    page.host = document.createElement('div');
    document.body.append(page.host);
    page.root = createRoot(page.host);
  });
  afterEach(() => {
    act(() => page.root.unmount());
    page.host.remove();
    vi.restoreAllMocks();
  });
  return page;
}
