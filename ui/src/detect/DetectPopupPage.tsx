// The page of the meeting-detect popup ("/detect-popup?kind=&app=&name="): offers to record a
// meeting that a program just started, or to stop the recording once the program left the
// microphone, and hands the choice to the back end.
import { useEffect, useMemo, useRef, useState } from 'react';
import { invoke } from '../bridge';
import { useT } from '../i18n';
import { logFailure } from '../lib/failure';
import { Command } from '../bridge/names';

const AUTO_SKIP_MS = 60_000;
const CLOSE_AFTER_MS = 3_000;

type Mode = 'online' | 'in_person' | null;

export function DetectPopupPage() {
  const t = useT();
  const { kind, app, name } = useMemo(() => {
    const query = new URLSearchParams(window.location.search);
    return { kind: query.get('kind') === 'stop' ? 'stop' : 'start', app: query.get('app') ?? '', name: query.get('name') ?? '' };
  }, []);
  const [done, setDone] = useState(false);
  const timers = useRef<number[]>([]);

  const send = (action: string, mode: Mode = null, appKey: string | null = null) =>
    invoke(Command.detect_popup_action, { action, mode, appKey }).catch(logFailure(Command.detect_popup_action));

  useEffect(() => {
    const skip = window.setTimeout(() => void send('skip'), AUTO_SKIP_MS);
    timers.current.push(skip);
    const pending = timers.current;
    return () => pending.forEach((timer) => window.clearTimeout(timer));
  }, []);

  const act = async (action: 'start' | 'stop', mode: Mode = null) => {
    await send(action, mode, app || null);
    setDone(true);
    // The popup goes away a moment after its confirmation: the back end closes it on a dismissal.
    timers.current.push(window.setTimeout(() => void send('skip'), CLOSE_AFTER_MS));
  };

  if (done) {
    return (
      <div data-testid="detect-popup-done" className="flex h-full items-center justify-center rounded-xl border bg-white p-4 text-sm shadow">
        {kind === 'stop' ? t('popup.stopping') : t('popup.started')}
      </div>
    );
  }
  const plain = 'rounded px-3 py-1.5 text-sm text-gray-600 hover:bg-gray-100';
  return (
    <div data-testid="detect-popup-card" className="flex h-full flex-col gap-3 rounded-xl border bg-white p-4 shadow" data-drag-region="">
      <div data-drag-region="">
        <p className="font-medium">{kind === 'stop' ? t('popup.stopTitle', { app: name }) : t('v186.popup.title', { app: name })}</p>
        <p className="text-sm text-gray-500">{kind === 'stop' ? 'Mirola' : t('v186.popup.sub')}</p>
      </div>
      {kind === 'stop' ? (
        <div className="flex gap-2">
          <button type="button" className="rounded bg-navy px-3 py-1.5 text-sm text-white" onClick={() => void act('stop')}>
            {t('popup.stop')}
          </button>
          <button type="button" className={plain} onClick={() => void send('skip', null, app || null)}>{t('popup.keep')}</button>
        </div>
      ) : (
        <>
          <div className="flex gap-2">
            <button type="button" className="rounded bg-blue-600 px-3 py-1.5 text-sm text-white" onClick={() => void act('start', 'online')}>
              {t('v186.popup.ok')}
            </button>
            <button type="button" className={plain} onClick={() => void send('skip', null, app || null)}>{t('popup.skip')}</button>
          </div>
          <button type="button" className="self-start text-xs text-gray-600 hover:underline" onClick={() => void act('start', 'in_person')}>
            {t('popup.inPerson')}
          </button>
          {app && (
            <button type="button" className="self-start text-xs text-gray-400 hover:underline" onClick={() => void send('mute', null, app)}>
              {t('popup.mute', { app: name })}
            </button>
          )}
        </>
      )}
    </div>
  );
}
