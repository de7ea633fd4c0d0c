import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import App from './App.jsx';
import { ToastProvider } from './components/Toast.jsx';
import { askAtStart, firstScreen } from './lib/startup.js';
import { warmDateFormats } from './lib/format.js';
import { readSort } from './lib/storage.js';
import './styles.css';
import './lib/closing.js';

// The start's requests go out before anything renders; the first render waits a moment for the
// account list, so that it draws the sender list (index.html's skeleton shows meanwhile). The list's
// date formats are built while it waits.
const sort = readSort();
const asked = askAtStart(sort);
warmDateFormats();
firstScreen(asked, sort).then((screen) => {
  createRoot(document.getElementById('root')).render(
    <StrictMode>
      <ToastProvider>
        <App start={{ asked, screen }} />
      </ToastProvider>
    </StrictMode>,
  );
});
