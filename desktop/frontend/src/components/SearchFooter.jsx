import { Search } from 'lucide-react';

// The foot of the sender list during a search: before a server search for the query, the button
// that starts one; after it, how many matches the server search shows and, when the server has
// more, the button that shows more of them. When qel answered from its cache (the server could not
// be asked: `fallback`, qel's words for why), the matches are said to be the cache's.
export default function SearchFooter({ query, done, shown, more, source, fallback, searching, disabled, onSearch }) {
  if (!done) {
    return (
      <button className="list-footer btn" title="Search mail server for older messages matching this query"
        disabled={searching || disabled} onClick={() => onSearch(query, false)}>
        <Search size={13} /> Search mail server for "{query}"
      </button>
    );
  }
  const count = `${shown} ${shown === 1 ? 'match' : 'matches'}`;
  if (source === 'cache') {
    return (
      <div className="search-footer" data-testid="search-summary" data-source="cache">
        <p className="muted">{`${count[0].toUpperCase()}${count.slice(1)} from the mail kept on this computer: the mail server was not searched.`}</p>
        {fallback?.error && <p className="muted" data-testid="search-fallback">{fallback.error}</p>}
        <button className="list-footer btn" title="Search mail server again" aria-disabled={searching || disabled}
          onClick={() => { if (!searching && !disabled) onSearch(query, false); }}>
          {searching ? 'Searching...' : 'Search the mail server again'}
        </button>
      </div>
    );
  }
  if (shown === 0 && source !== 'server') {
    // An empty answer does not say where it came from: say only what it holds.
    return <div className="search-footer" data-testid="search-summary"><p className="muted">No matches.</p></div>;
  }
  return (
    <div className="search-footer" data-testid="search-summary">
      <p className="muted">{more ? `Showing the newest ${count} from the mail server; it has more.`
        : `${count[0].toUpperCase()}${count.slice(1)} from the mail server, all shown.`}</p>
      {more && (
        // Kept enabled while it loads (marked busy instead): a disabled button would drop the focus
        // to the page, where Escape no longer reaches the search.
        <button className="list-footer btn" data-footer="search-more" title="Show more matches from the mail server"
          aria-disabled={searching || disabled} onClick={() => { if (!searching && !disabled) onSearch(query, true); }}>
          {searching ? 'Loading more matches...' : 'Load more matches'}
        </button>
      )}
    </div>
  );
}
