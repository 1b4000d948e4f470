// The audio import dialog, opened from any page of the main window (the frame draws it).
import { createContext, useContext, useMemo, type ReactNode } from 'react';

const ImportDialogContext = createContext<{ openImportDialog: (filePath?: string) => void } | null>(null);

export function ImportDialogProvider({ children, onOpen }: { children: ReactNode; onOpen: (filePath?: string) => void }) {
  const value = useMemo(() => ({ openImportDialog: (filePath?: string) => onOpen(filePath) }), [onOpen]);
  return <ImportDialogContext.Provider value={value}>{children}</ImportDialogContext.Provider>;
}

export function useImportDialog() {
  const value = useContext(ImportDialogContext);
  if (!value) throw new Error('useImportDialog must be used within ImportDialogProvider');
  return value;
}
