// What the window says a sync brought: the mail that arrived, apart from older messages the sync
// filled in below what was cached (a manual sync fills in a few each time, which is not new mail).

const whole = (v) => (Number.isFinite(Number(v)) && Number(v) > 0 ? Math.floor(Number(v)) : 0);
const counted = (n, one, many) => (n === 1 ? `1 ${one}` : `${n} ${many}`);

// `result`: qel's sync result. Its total_arrived_headers and total_backfilled_headers tell the two
// apart; from a qel that does not, every new header counts as new mail.
export function syncedText(folder, result) {
  const told = result?.total_arrived_headers !== undefined && result?.total_arrived_headers !== null;
  const arrived = whole(told ? result.total_arrived_headers : result?.total_new_headers);
  const older = told ? whole(result.total_backfilled_headers) : 0;
  const news = arrived === 0 ? 'no new mail' : counted(arrived, 'new message', 'new messages');
  return older === 0 ? `Synced ${folder}: ${news}` : `Synced ${folder}: ${news}, ${counted(older, 'older message', 'older messages')} added`;
}
