import { useAuth } from '../auth/useAuth';

/**
 * Placeholder for the entry list: shows the titles only. Search, reveal, copy,
 * edit and delete come with the full list view.
 */
export function PasswordList() {
  const { passwords } = useAuth();
  return (
    <ul className="divide-y divide-gray-100 rounded-xl border border-gray-200 bg-white shadow-sm">
      {passwords.map((item) => (
        <li key={item.id} className="px-4 py-3">
          <div className="font-medium text-gray-900">{item.title}</div>
          <div className="text-sm text-gray-500">{item.account}</div>
        </li>
      ))}
    </ul>
  );
}
