// The speed-up pack's notices in the main window. Once per page load, 4 s after the first run is
// done and while no recording runs: the GPU verdict's notice that the card was gained or lost, and,
// when the back end asks for it (a card, a missing or broken pack, and the download request), the
// pack's download. And the warning when transcription fell back from the card to the processor.
import { useEffect, useRef } from 'react';
import { invoke } from '../bridge';
import { sharedGpuState } from '../bridge/shared';
import { useT } from '../i18n';
import { toast } from '../components/toast';
import { useBridgeEvent } from '../bridge/useBridgeEvent';
import { packErrorText } from '../models/speedUpPack';
import { useRecordingState } from './contexts';
import { AppEvent, Command, type PackStatus } from '../bridge/names';
import { rawFailureText } from '../i18n/failure';
import { logFailure } from '../lib/failure';

const START_DELAY_MS = 4000;
const NOTICE_MS = 15_000;

type Translate = (key: string, values?: Record<string, unknown>) => string;

async function showVerdictNotice(t: Translate, sizeMb: number): Promise<void> {
  const taken = await invoke(Command.gpu_state_take_notice);
  if (!Array.isArray(taken)) return;
  const [kind, state] = taken;
  if (kind === 'lost') {
    const reason = t(`v186.gpu.reason.${state?.reason ?? 'load_failed'}`);
    toast.info(t('v186.gpu.lostTitle'), { description: t('v186.gpu.lostBody', { reason }), duration: NOTICE_MS });
  } else {
    toast.info(t('v186.gpu.gainedTitle'), { description: t('v186.gpu.gainedBody', { mb: sizeMb }), duration: NOTICE_MS });
  }
}

export async function checkSpeedUpPack(t: Translate): Promise<void> {
  let status: PackStatus;
  try {
    status = await invoke(Command.gpu_runtime_status);
  } catch (error) {
    logFailure(Command.gpu_runtime_status)(error);
    return;
  }
  let nvidia = false;
  try {
    const verdict = await sharedGpuState();
    nvidia = Array.isArray(verdict?.cards) && verdict.cards.length > 0 && ['ok', 'pack_missing', 'load_failed'].includes(verdict.reason ?? '');
    if (verdict?.notice) await showVerdictNotice(t, status.size_mb);
  } catch (error) {
    // the notice is a courtesy; the pack check goes on without it
    console.warn('The GPU pack notice failed', error);
  }
  if (!(status.health === 'missing' || status.health === 'broken') || !nvidia || !status.download_requested) return;
  toast.info(t('gpu.toast.started'));
  try {
    await invoke(Command.gpu_runtime_download);
    toast.success(t('gpu.done'));
  } catch (error) {
    toast.error(packErrorText(t, rawFailureText(error)), { duration: NOTICE_MS });
  }
}

export function PackNotices({ enabled }: { enabled: boolean }) {
  const t = useT();
  const texts = useRef(t);
  texts.current = t;
  const { isRecording } = useRecordingState();
  const done = useRef(false);

  useEffect(() => {
    if (!enabled || isRecording || done.current) return;
    const timer = setTimeout(() => {
      done.current = true;
      void checkSpeedUpPack(texts.current);
    }, START_DELAY_MS);
    return () => clearTimeout(timer);
  }, [enabled, isRecording]);

  useBridgeEvent(AppEvent.gpu_fallback, () => toast.warning(texts.current('v19.dev.fellBack'), { id: 'gpu-fallback', duration: NOTICE_MS }));
  return null;
}
