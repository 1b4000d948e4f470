// The smaller application-wide contexts the frame provides to every page of the main window.
import { createContext, useCallback, useContext, useEffect, useMemo, useState, type ReactNode } from 'react';
import { storeSet } from '../bridge';
import { useBridgeEvent } from '../bridge/useBridgeEvent';
import { ANALYTICS_STORE, startAnalytics } from '../config/analytics';
import { AppEvent } from '../bridge/names';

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
  useBridgeEvent(AppEvent.ollama_model_download_progress, (p) =>
    setDownloads((d) => ({ ...d, [p.modelName]: { progress: p.progress } })),
  );
  useBridgeEvent(AppEvent.ollama_model_download_complete, (p) =>
    setDownloads((d) => {
      const { [p.modelName]: _done, ...rest } = d;
      return rest;
    }),
  );
  useBridgeEvent(AppEvent.ollama_model_download_error, (p) =>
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
