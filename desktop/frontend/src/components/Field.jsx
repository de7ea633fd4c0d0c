import { useField } from '../lib/fieldStore.js';

// An input (or, with `as="textarea"`, a text area) showing the value `name` of a field store
// (lib/fieldStore.js): a key typed into it draws it alone. `change(text, values)` gives the values
// a new text changes (default: this field's, as typed).
export default function Field({ store, name, as: Tag = 'input', change, ...props }) {
  const value = useField(store, (v) => v[name]);
  const onChange = (e) => {
    const text = e.target.value;
    store.set(change ? (v) => change(text, v) : { [name]: text });
  };
  return <Tag {...props} value={value} onChange={onChange} />;
}
