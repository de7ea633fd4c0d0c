import { act } from 'react';
import { describe, expect, it } from 'vitest';
import { testPage } from './page.js';
import { KEPT_PAGES, useListPages } from '../../src/hooks/useListPages.js';

const page = testPage();

// A list box in the way the sidebar draws one: `items` for the list named `name`.
function Lists({ name, items, onPick, seen }) {
  const pages = useListPages(name);
  seen.push(pages.built);
  const cards = items.map((t) => <button key={t} type="button" data-card={t} onClick={() => onPick(t)}>{t}</button>);
  return (
    <div data-box>
      <div ref={pages.host} />
      {pages.draw(cards)}
    </div>
  );
}

describe('the cards of lists shown before', () => {
  const shownCards = () => [...document.querySelectorAll('[data-card]')].map((c) => c.textContent);

  it('keeps them out of the document and puts the same ones back, drawn with what changed meanwhile', () => {
    const picked = [];
    const seen = [];
    const at = (name, items) => page.show(<Lists name={name} items={items} onPick={(t) => picked.push(t)} seen={seen} />);
    at('inbox', ['alice', 'bob']);
    const alice = document.querySelector('[data-card=alice]');
    at('archive', ['carol']);
    expect(shownCards()).toEqual(['carol']);
    expect(alice.isConnected).toBe(false);

    at('inbox', ['alice', 'bob', 'dave']);
    expect(shownCards()).toEqual(['alice', 'bob', 'dave']);
    expect(document.querySelector('[data-card=alice]')).toBe(alice);
    expect(seen).toEqual([false, false, true]);
    // The page put back still answers clicks.
    act(() => alice.click());
    expect(picked).toEqual(['alice']);
  });

  it(`keeps ${KEPT_PAGES} lists: the one out longest is built again`, () => {
    const seen = [];
    const at = (name) => page.show(<Lists name={name} items={[`${name} card`]} onPick={() => {}} seen={seen} />);
    at('first');
    const first = document.querySelector('[data-card]');
    for (let i = 0; i < KEPT_PAGES; i += 1) at(`list ${i}`);
    at('list 0');
    expect(seen.at(-1)).toBe(true);
    at('first');
    expect(seen.at(-1)).toBe(false);
    expect(shownCards()).toEqual(['first card']);
    expect(document.querySelector('[data-card]')).not.toBe(first);
  });
});
