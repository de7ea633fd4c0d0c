// What the window says a sync brought: the mail that arrived, apart from older messages the sync
// filled in below what was cached (a manual sync fills in a few each time, which is not new mail).

const whole = (v) => (Number.isFinite(Number(v)) && Number(v) > 0 ? Math.floor(Number(v)) : 0);
const counted = (n, one, many) => (n === 1 ? `1 ${one}` : `${n} ${many}`);

// `result`: qel's sync result. Its total_arrived_headers and total_backfilled_headers tell the two
// apart; from a qel that does not, every new header counts as new mail.
// `first`: the folder's first sync in this run (right after an account was added, say, whose
// first headers came in with it): one that brought no new mail says what the folder holds.
export function syncedText(folder, result, { first = false } = {}) {
  const told = result?.total_arrived_headers !== undefined && result?.total_arrived_headers !== null;
  const arrived = whole(told ? result.total_arrived_headers : result?.total_new_headers);
  const older = told ? whole(result.total_backfilled_headers) : 0;
  const f = (Array.isArray(result?.folders) ? result.folders : []).find((x) => x?.folder === folder);
  const held = Number.isFinite(Number(f?.total_messages)) ? Math.max(0, Math.floor(Number(f.total_messages))) : null;
  if (first && arrived === 0 && older === 0 && held !== null) {
    return `Synced ${folder}: ${held === 1 ? '1 message' : `${held.toLocaleString('en-US')} messages`}`;
  }
  const news = arrived === 0 ? 'no new mail' : counted(arrived, 'new message', 'new messages');
  return older === 0 ? `Synced ${folder}: ${news}` : `Synced ${folder}: ${news}, ${counted(older, 'older message', 'older messages')} added`;
}
