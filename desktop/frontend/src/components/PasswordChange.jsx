import { useState } from 'react';
import { KeyRound } from 'lucide-react';
import * as ipc from '../ipc/client.js';
import { errorText } from '../lib/format.js';

// Beside a refused login: a field for the account's new password, which qel checks against the
// servers and stores as the account wizard does (on its standard input, never on a command line).
// `onStored` runs once qel has stored it.
export default function PasswordChange({ accountName, onStored }) {
  const [password, setPassword] = useState('');
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState(null);
  const save = async (e) => {
    e.preventDefault();
    if (saving || password.trim() === '') return;
    setSaving(true);
    setError(null);
    try {
      const r = await ipc.setAccountPassword(accountName, password);
      if (r?.success) {
        setPassword('');
        onStored(accountName);
      } else if (r?.kind === 'login_refused') {
        // qel's words name the servers' answers; the window says first what it means.
        setError(`The mail server refused this password; it was not stored.${r.message ? ` ${r.message}` : ''}`);
      } else {
        setError(r?.message || 'The password was not stored.');
      }
    } catch (err) {
      setError(errorText(err) || 'The password was not stored.');
    } finally {
      setSaving(false);
    }
  };
  return (
    <form className="password-change" data-testid="password-change" onSubmit={save}>
      <label htmlFor="new-account-password">If the password of {accountName} changed, type the new one:</label>
      <div className="password-change-row">
        <input id="new-account-password" type="password" autoComplete="new-password" spellCheck={false}
          data-testid="new-password" value={password} disabled={saving} onChange={(e) => setPassword(e.target.value)} />
        <button type="submit" className="btn btn-xs" title="Check the password with the servers, store it and sync again"
          disabled={saving || password.trim() === ''}>
          <KeyRound size={12} /> {saving ? 'Checking...' : 'Save and sync'}
        </button>
      </div>
      {error && <p className="error-text" role="alert" data-testid="password-error">{error}</p>}
    </form>
  );
}
