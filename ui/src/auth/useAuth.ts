import { useContext } from 'react';
import { AuthContext, type Session } from './authContext';

export function useAuth(): Session {
  const session = useContext(AuthContext);
  if (!session) throw new Error('useAuth は AuthProvider の内部で使用してください');
  return session;
}
