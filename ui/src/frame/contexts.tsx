// The smaller application-wide contexts the frame provides to every page of the main window.
import { createContext, useCallback, useContext, useEffect, useMemo, useState, type ReactNode } from 'react';
import { invoke, storeGet, storeSet } from '../bridge';
import { useBridgeEvent } from '../lib/useBridgeEvent';

// ---- online account and network switch --------------------------------------------------------

export { CloudProvider as AccountProvider, useCloud } from '../cloud/CloudProvider';
export { useNetMode } from '../cloud/netMode';

// ---- analytics consent ------------------------------------------------------------------------

const ANALYTICS_STORE = 'analytics.json';

interface AnalyticsConsent {
  isAnalyticsOptedIn: boolean;
  setIsAnalyticsOptedIn: (on: boolean) => void;
}

const AnalyticsContext = createContext<AnalyticsConsent>({ isAnalyticsOptedIn: false, setIsAnalyticsOptedIn: () => {} });

/**
 * Reads the consent from the analytics store. The first run of this version resets any earlier
 * consent to off once (marked by "analyticsDefaultOffMigrationV1"); after that the stored choice
 * holds, and anything but true counts as off.
 */
export async function loadAnalyticsConsent(): Promise<boolean> {
  const opted = await storeGet<unknown>(ANALYTICS_STORE, 'analyticsOptedIn');
  if (opted === null) await storeSet(ANALYTICS_STORE, 'analyticsOptedIn', false);
  const migrated = await storeGet<unknown>(ANALYTICS_STORE, 'analyticsDefaultOffMigrationV1');
  if (migrated === null) {
    await storeSet(ANALYTICS_STORE, 'analyticsOptedIn', false);
    await storeSet(ANALYTICS_STORE, 'analyticsDefaultOffMigrationV1', true);
    return false;
  }
  return opted === true;
}

export function AnalyticsConsentProvider({ children }: { children: ReactNode }) {
  const [optedIn, setOptedIn] = useState(false);
  useEffect(() => {
    let live = true;
    loadAnalyticsConsent()
      .then(async (on) => {
        if (!live) return;
        setOptedIn(on);
        if (!on) return;
        const firstLaunch = await storeGet(ANALYTICS_STORE, 'first_launch_date');
        await storeSet(ANALYTICS_STORE, 'platform', 'linux');
        await storeSet(ANALYTICS_STORE, 'os_version', navigator.userAgent);
        await storeSet(ANALYTICS_STORE, 'architecture', 'x86_64');
        if (firstLaunch === null) await storeSet(ANALYTICS_STORE, 'first_launch_date', new Date().toISOString());
        await invoke('start_analytics_session').catch(() => {});
        window.addEventListener('unload', () => void invoke('end_analytics_session').catch(() => {}));
      })
      .catch((error) => console.warn('Could not read the analytics consent', error));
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

export { UpdateProvider, useUpdate } from './updates';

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
