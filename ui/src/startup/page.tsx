import { AuthProvider } from '../auth/AuthProvider';
import { MainFrame } from '../components/MainFrame';

/** The whole page, as the script draws it and as the build pre-renders it. */
export function Page() {
  return (
    <AuthProvider>
      <MainFrame />
    </AuthProvider>
  );
}
