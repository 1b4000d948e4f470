// The smaller application-wide contexts the frame provides to every page of the main window.
import { createContext, useCallback, useContext, useEffect, useMemo, useState, type ReactNode } from 'react';
import { invoke, storeSet } from '../bridge';
import { useBridgeEvent } from '../lib/useBridgeEvent';
import { ANALYTICS_STORE, startAnalytics } from '../lib/analytics';

// ---- online account and network switch --------------------------------------------------------

export { CloudProvider as AccountProvider, useCloud } from '../cloud/CloudProvider';
export { useNetMode } from '../cloud/netMode';

// ---- analytics consent ------------------------------------------------------------------------

interface AnalyticsConsent {
  isAnalyticsOptedIn: boolean;
  setIsAnalyticsOptedIn: (on: boolean) => void;
}

const AnalyticsContext = createContext<AnalyticsConsent>({ isAnalyticsOptedIn: false, setIsAnalyticsOptedIn: () => {} });

export function AnalyticsConsentProvider({ children }: { children: ReactNode }) {
  const [optedIn, setOptedIn] = useState(false);
  useEffect(() => {
    let live = true;
    startAnalytics()
      .then((on) => live && setOptedIn(on))
      .catch((error) => console.warn('Could not start analytics', error));
    return () => {
      live = false;
    };
  }, []);
  const setIsAnalyticsOptedIn = useCallback((on: boolean) => {
    setOptedIn(on);
    storeSet(ANALYTICS_STORE, 'analyticsOptedIn', on).catch((error) => console.warn('Could not store the analytics consent', error));
  }, []);
  const value = useMemo(() => ({ isAnalyticsOptedIn: optedIn, setIsAnalyticsOptedIn }), [optedIn, setIsAnalyticsOptedIn]);
  return <AnalyticsContext.Provider value={value}>{children}</AnalyticsContext.Provider>;
}

export const useAnalyticsConsent = () => useContext(AnalyticsContext);

// ---- recording state -----------------------------------------------------------------------

// One service for every page: what the back end reports of the running recording and its status.
export { RecordingStateProvider, useRecordingState } from '../recording/RecordingState';

// ---- local model-server downloads ----------------------------------------------------------

export interface OllamaDownload {
  progress: number;
  error?: string;
}

const OllamaDownloadContext = createContext<{ downloads: Record<string, OllamaDownload> } | null>(null);

export function OllamaDownloadProvider({ children }: { children: ReactNode }) {
  const [downloads, setDownloads] = useState<Record<string, OllamaDownload>>({});
  useBridgeEvent<{ modelName: string; progress: number }>('ollama-model-download-progress', (p) =>
    setDownloads((d) => ({ ...d, [p.modelName]: { progress: p.progress } })),
  );
  useBridgeEvent<{ modelName: string }>('ollama-model-download-complete', (p) =>
    setDownloads((d) => {
      const { [p.modelName]: _done, ...rest } = d;
      return rest;
    }),
  );
  useBridgeEvent<{ modelName: string; error: string }>('ollama-model-download-error', (p) =>
    setDownloads((d) => ({ ...d, [p.modelName]: { progress: d[p.modelName]?.progress ?? 0, error: p.error } })),
  );
  const value = useMemo(() => ({ downloads }), [downloads]);
  return <OllamaDownloadContext.Provider value={value}>{children}</OllamaDownloadContext.Provider>;
}

export function useOllamaDownload() {
  const value = useContext(OllamaDownloadContext);
  if (!value) throw new Error('useOllamaDownload must be used within an OllamaDownloadProvider');
  return value;
}

// ---- updates -------------------------------------------------------------------------------

interface UpdateState {
  updateInfo: unknown;
  isChecking: boolean;
  checkForUpdates: () => Promise<void>;
  showUpdateDialog: () => void;
}

const UpdateContext = createContext<UpdateState | null>(null);

export function UpdateProvider({ children }: { children: ReactNode }) {
  const [updateInfo, setUpdateInfo] = useState<unknown>(null);
  const [isChecking, setIsChecking] = useState(false);
  const checkForUpdates = useCallback(async () => {
    setIsChecking(true);
    try {
      setUpdateInfo(await invoke('plugin:updater|check'));
    } catch (error) {
      console.warn('Update check failed', error);
    } finally {
      setIsChecking(false);
    }
  }, []);
  const value = useMemo(() => ({ updateInfo, isChecking, checkForUpdates, showUpdateDialog: () => {} }), [updateInfo, isChecking, checkForUpdates]);
  return <UpdateContext.Provider value={value}>{children}</UpdateContext.Provider>;
}

export const useUpdate = () => useContext(UpdateContext);

// ---- the audio import dialog -----------------------------------------------------------------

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
