// Audio files dropped on the main window: while files are dragged over it a layer says what can be
// dropped; the first audio or video file of a drop opens the import dialog with it. The window
// layer reports the drag ("drag-enter", "drag-leave") and the dropped files' paths ("drag-drop").
import { useState } from 'react';
import { useT } from '../i18n';
import { toast } from '../components/toast';
import { useBridgeEvent } from '../bridge/useBridgeEvent';
import { AppEvent } from '../bridge/names';
import { DROPPABLE_AUDIO_NAMES, firstAudioPath } from '../lib/format';

export function ImportDrop({ enabled, onOpen }: { enabled: boolean; onOpen: (path: string) => void }) {
  const t = useT();
  const [over, setOver] = useState(false);
  useBridgeEvent(AppEvent.drag_enter, () => setOver(true), enabled);
  useBridgeEvent(AppEvent.drag_leave, () => setOver(false), enabled);
  useBridgeEvent(
    AppEvent.drag_drop,
    (payload) => {
      setOver(false);
      const paths = Array.isArray(payload?.paths) ? payload.paths.filter((p): p is string => typeof p === 'string') : [];
      const audio = firstAudioPath(paths);
      if (audio) onOpen(audio);
      else if (paths.length > 0) toast.error(t('up.layout.x3'), { description: t('up.layout.x4', { v1: DROPPABLE_AUDIO_NAMES }) });
    },
    enabled,
  );
  if (!enabled || !over) return null;
  return (
    <div data-testid="import-drop-overlay" className="pointer-events-none fixed inset-0 z-50 flex items-center justify-center bg-black/60 backdrop-blur-sm">
      <div className="flex flex-col items-center gap-2 rounded-xl border-2 border-dashed border-white p-10 text-white">
        <p className="text-lg font-medium">{t('up.ImportDropOverlay.x1')}</p>
        <p className="text-sm">{DROPPABLE_AUDIO_NAMES}</p>
      </div>
    </div>
  );
}
