import { describe, expect, it } from 'vitest';
import { initialMailboxState } from '../../src/hooks/mailboxState.js';
import { REMEMBERED_LISTS, createMailboxStore, depthOf, listKey, storeFields, storeReducer } from '../../src/hooks/mailboxStore.js';

const WORK = { name: 'work', email: 'me@work.example', default: true };
const s = (name, uids) => ({ sender: name, sender_email: `${name.toLowerCase()}@x.example`, email_count: uids.length,
  emails: uids.map((uid) => ({ uid, timestamp: uid, subject: `m${uid}`, read: true })) });
const base = () => ({ ...initialMailboxState({ sort: 'date', density: 'comfortable', streamFilter: 'all', pins: new Set() }), ...storeFields() });
const run = (actions, from = base()) => actions.flat().reduce(storeReducer, from);

const ready = { type: 'accountsLoaded', accounts: [WORK], account: WORK, pins: new Set() };
// qel's answer to a load, and the end of that load.
const loaded = (list, folder = 'INBOX', extra = {}) => [{ type: 'sendersLoaded', account: 'work', folder, list, window: 250, limit: 50,
  pins: new Set(), ...extra }, { type: 'sendersLoadEnded' }];
const to = (folder) => ({ type: 'folderSelected', folder });
const back = { type: 'rememberedListShown', pins: new Set() };
const startList = (list, selected = null) => ({ type: 'startListShown', account: 'work', list, window: 250, limit: 50, pins: new Set(), selected, provisional: true });
const names = (st) => st.senders.map((x) => x.sender);

describe('remembered lists', () => {
  const inbox = [s('Alice', [1]), s('Bob', [2])];
  const cases = [
    ['a list qel answered comes back at once, with its selection, to be asked for behind it',
      [ready, loaded(inbox), { type: 'senderSelected', sender: inbox[1] }, to('Archive'), loaded([s('Carol', [3])], 'Archive'), to('INBOX'), back],
      { names: ['Alice', 'Bob'], selected: 'Bob', behind: 'memory', loading: false }],
    ['a folder never shown has nothing to come back to: it stays loading',
      [ready, loaded(inbox), to('Archive'), back],
      { names: [], selected: null, behind: null, loading: true }],
    ['a list kept from the last start is drawn from the disk, not remembered as an answer of qel',
      [ready, startList(inbox, inbox[1]), to('Archive'), to('INBOX'), back],
      { names: [], selected: null, behind: null, loading: true }],
    ['the kept list is drawn to be asked for behind it',
      [ready, startList(inbox, inbox[1])],
      { names: ['Alice', 'Bob'], selected: 'Bob', behind: 'disk', loading: false }],
    ['another list shown ends the refresh behind the one before',
      [ready, startList(inbox), to('Archive')],
      { names: [], selected: null, behind: null, loading: true }],
    ['the remembered list is what qel answered last, never an older one',
      [ready, loaded(inbox), loaded([s('Dan', [9]), ...inbox]), to('Archive'), to('INBOX'), back],
      { names: ['Dan', 'Alice', 'Bob'], selected: 'Alice', behind: 'memory', loading: false }],
  ];
  it.each(cases)('%s', (_, actions, want) => {
    const st = run(actions);
    expect({ names: names(st), selected: st.selectedSender?.sender ?? null, behind: st.behind?.from ?? null, loading: st.loadingSenders })
      .toEqual(want);
  });

  it('replaces a kept list whole with qel\'s answers, the selection included, when its sender\'s mail was deleted', () => {
    const kept = [s('Alice', [1]), s('Bob', [2]), s('Carol', [3])];
    // The start draws the kept list with Bob selected; the cache still lists Bob (the sync has not
    // run yet); the start's sync removed Bob's only message.
    const st = run([ready, startList(kept, kept[1]), loaded(kept), loaded([s('Alice', [1]), s('Carol', [3])], 'INBOX', { keepOrder: true })]);
    expect([names(st), st.selectedSender.sender]).toEqual([['Alice', 'Carol'], 'Alice']);
    // Nothing of Bob comes back from memory either.
    const again = run([to('Archive'), to('INBOX'), back], st);
    expect([names(again), again.selectedSender.sender]).toEqual([['Alice', 'Carol'], 'Alice']);
  });

  it(`holds the ${REMEMBERED_LISTS} lists used last`, () => {
    const folders = Array.from({ length: REMEMBERED_LISTS + 1 }, (_, i) => `F${i}`);
    let st = run([ready, loaded([s('Alice', [1])])]);
    for (const f of folders) st = run([to(f), loaded([s(f, [2])], f)], st);
    expect(st.remembered.length).toBe(REMEMBERED_LISTS);
    // The Inbox was used longest ago: gone. F1 comes back, and counts as used.
    expect(run([to('INBOX'), back], st).loadingSenders).toBe(true);
    const f1 = run([to('F1'), back], st);
    expect([names(f1), f1.remembered.at(-1)[0]]).toEqual([['F1'], listKey(f1)]);
  });

  it('remembers how deep each folder is listed', () => {
    const st = run([{ type: 'depthChosen', account: 'work', folder: 'INBOX', window: 500, limit: 100 }]);
    const start = { window: 250, limit: 50 };
    expect([depthOf(st, 'work', 'INBOX', start), depthOf(st, 'work', 'Archive', start)]).toEqual([{ window: 500, limit: 100 }, start]);
  });
});

describe('the store', () => {
  it('tells its readers of each change, and of none when an action changes nothing', () => {
    const store = createMailboxStore(base());
    let told = 0;
    const stop = store.subscribe(() => { told += 1; });
    store.send(ready);
    store.send(loaded([s('Alice', [1])], 'Archive')[0]);
    expect(told).toBe(1);
    expect(store.issue('senders', 'work', 'INBOX')).toBe(1);
    expect(store.issue('senders', 'work', 'INBOX')).toBe(2);
    stop();
    store.send(to('Archive'));
    expect(told).toBe(3);
  });

  it.each([
    ['asked before the first render', (asked) => createMailboxStore(base(), asked)],
    ['asked once the page mounted', (asked) => { const st = createMailboxStore(base()); st.startWith(asked); return st; }],
  ])('hands out each start-up answer once, %s', (_, make) => {
    const asked = { senders: { sort: 'date', promise: Promise.resolve([]) }, kept: { account: 'work', promise: Promise.resolve(null) } };
    const store = make(asked);
    expect(store.takeStartAnswer('senders')).toBe(asked.senders);
    expect(store.takeStartAnswer('senders')).toBe(null);
    expect(store.takeStartAnswer('kept')).toBe(asked.kept);
    expect(store.takeStartAnswer('kept')).toBe(null);
  });
});
