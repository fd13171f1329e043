import { createRoot } from 'react-dom/client';
import './index.css';
import { AuthProvider } from './auth/AuthProvider';
import { MainFrame } from './components/MainFrame';

createRoot(document.getElementById('root')!).render(
  <AuthProvider>
    <MainFrame />
  </AuthProvider>,
);
