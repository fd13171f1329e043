import { MainFrame } from '../components/MainFrame';
import { VaultSessionProvider } from '../vault/VaultSessionProvider';

/** The whole page, as the script draws it and as the build pre-renders it. */
export function Page() {
  return (
    <VaultSessionProvider>
      <MainFrame />
    </VaultSessionProvider>
  );
}
