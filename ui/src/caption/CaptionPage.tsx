// The floating caption window's page: the translator's status, the newest caption lines that fit
// the panel (older rows hidden), the live assistant's suggestion, and the font size, hide, move
// and resize controls.
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type MouseEvent } from 'react';
import { invoke, listen, type AppEventName, type EventPayload } from '../bridge';
import { changeTranslatorSettings } from '../bridge/stored';
import { useT } from '../i18n';
import {
  DEFAULT_CAPTION_SETTINGS,
  KEPT_LINES,
  clampFontSize,
  mergeCaptionLine,
  showsSource,
  smallFontSize,
  type CaptionSettings,
} from './captionLogic';
import { failureText } from '../i18n/failure';
import { TRANSLATION_MODEL_ID, useBuiltinModelName } from '../models/modelNames';
import { logFailure } from '../lib/failure';
import { AppEvent, Command, type CaptionLine, type CaptionStatus } from '../bridge/names';

const SHADOW = '0 1px 3px rgba(0,0,0,0.9)';
const ASSISTANT_MS = 20_000;

export function CaptionPage() {
  const t = useT();
  const [settings, setSettings] = useState<CaptionSettings>(DEFAULT_CAPTION_SETTINGS);
  const [lines, setLines] = useState<CaptionLine[]>([]);
  const [status, setStatus] = useState<CaptionStatus | null>(null);
  const [assistant, setAssistant] = useState<{ label: string; text: string } | null>(null);
  const [visibleFrom, setVisibleFrom] = useState(0);
  const assistantTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const area = useRef<HTMLDivElement>(null);
  // After a size press the press's own write answers the record: a first read that comes later is older.
  const pressed = useRef(false);

  useEffect(() => {
    let live = true;
    const early: CaptionLine[] = [];
    let loaded = false;
    const unlisteners: (() => void)[] = [];
    invoke(Command.translator_get_settings)
      .then((s) => live && !pressed.current && setSettings(s))
      .catch(logFailure(Command.translator_get_settings));
    const subscribe = <E extends AppEventName>(event: E, handler: (payload: EventPayload<E>) => void) =>
      listen(event, handler).then((u) => (live ? unlisteners.push(u) : u()));
    Promise.all([
      subscribe(AppEvent.translator_settings_changed, (s) => setSettings(s)),
      subscribe(AppEvent.caption_update, (line) => {
        if (!loaded) early.push(line);
        setLines((current) => mergeCaptionLine(current, line));
      }),
      subscribe(AppEvent.caption_status, (s) => setStatus(s)),
      subscribe(AppEvent.caption_reset, () => {
        setLines([]);
        setStatus(null);
        setAssistant(null);
      }),
      subscribe(AppEvent.copilot_caption, (c) => {
        setAssistant({ label: c.label ?? '', text: c.text ?? '' });
        if (assistantTimer.current) clearTimeout(assistantTimer.current);
        assistantTimer.current = setTimeout(() => setAssistant(null), ASSISTANT_MS);
      }),
    ])
      .then(() => invoke(Command.translator_recent_lines))
      .then((recent) => {
        if (!live) return;
        loaded = true;
        let merged = (recent ?? []).slice(-KEPT_LINES);
        for (const line of early) merged = mergeCaptionLine(merged, line);
        setLines(merged);
      })
      .catch(logFailure(Command.translator_recent_lines));
    return () => {
      live = false;
      for (const u of unlisteners) u();
      if (assistantTimer.current) clearTimeout(assistantTimer.current);
    };
  }, []);

  // The newest rows that fit the area; older ones keep their place but are not drawn.
  const fit = useCallback(() => {
    const box = area.current;
    if (!box) return;
    const rows = Array.from(box.querySelectorAll<HTMLElement>('[data-caption-row]'));
    const style = getComputedStyle(box);
    const room = box.clientHeight - parseFloat(style.paddingTop || '0') - parseFloat(style.paddingBottom || '0');
    const gap = parseFloat(style.rowGap || '0') || 0;
    let used = 0;
    let from = rows.length;
    for (let i = rows.length - 1; i >= 0; i--) {
      const height = rows[i].offsetHeight;
      const next = used + height + (from < rows.length ? gap : 0);
      if (from < rows.length && next > room + 0.5) break;
      used = next;
      from = i;
    }
    setVisibleFrom(from);
  }, []);
  useLayoutEffect(fit, [fit, lines, assistant, settings.fontSize, settings.showOriginal]);
  useEffect(() => {
    if (!area.current || typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(fit);
    observer.observe(area.current);
    return () => observer.disconnect();
  }, [fit]);

  // The record is stored whole (the settings tab and the back end write it too): the size is set
  // in the record as stored now, and nothing is written when it cannot be read.
  const changeFont = (step: number) => {
    pressed.current = true;
    setSettings((shown) => ({ ...shown, fontSize: clampFontSize(shown.fontSize + step) }));
    changeTranslatorSettings((stored) => ({ ...stored, fontSize: clampFontSize(stored.fontSize + step) }))
      .then((stored) => stored && setSettings(stored))
      .catch(logFailure(Command.translator_set_settings));
  };
  const drag = (event: MouseEvent) => {
    if (event.button !== 0 || (event.target as HTMLElement).closest('button,[data-grip]')) return;
    invoke(Command.plugin_window_start_dragging).catch(logFailure(Command.plugin_window_start_dragging));
  };

  // A built-in model found in another program's folder is named as the model list names it, never
  // by its id ("ext:2378c28a7ddb"); a provider's model by the name it has there.
  const builtinModel = status?.model?.startsWith('ext:') || status?.model === TRANSLATION_MODEL_ID ? status.model : null;
  const builtinName = useBuiltinModelName(t, builtinModel);
  const modelName = builtinModel ? builtinName : status?.model;

  const large = settings.fontSize;
  const small = smallFontSize(settings.fontSize);
  const failing = status?.state === 'error' || status?.state === 'cooldown';
  // Paused for a busy computer: the lines that come as said are told why.
  const statusText = failing
    ? t('caption.x4', { msg: failureText(status?.message ?? '', t) })
    : status?.state === 'paused'
      ? t('v187.lt.pausedTitle')
      : status?.message
        ? failureText(status.message, t)
        : modelName
          ? t('caption.x5', { model: modelName })
          : t('caption.x6');
  const dot = failing ? 'bg-red-500' : status?.state === 'ok' ? 'bg-sky-400' : 'bg-gray-400';

  return (
    <div
      data-testid="caption-panel"
      onMouseDown={drag}
      className="group relative flex h-screen flex-col overflow-hidden rounded-[12px] text-white"
      style={{ background: `rgba(17, 17, 17, ${settings.opacity})` }}
    >
      <div className="absolute right-2 top-1 z-10 hidden gap-1 group-hover:flex">
        <button type="button" title={t('caption.x1')} className="rounded px-1.5 text-xs hover:bg-white/20" onClick={() => changeFont(-2)}>
          A-
        </button>
        <button type="button" title={t('caption.x2')} className="rounded px-1.5 text-xs hover:bg-white/20" onClick={() => changeFont(2)}>
          A+
        </button>
        <button
          type="button"
          title={t('caption.x3')}
          className="rounded px-1.5 text-xs hover:bg-white/20"
          onClick={() => invoke(Command.caption_panel_set, { visible: false }).catch(logFailure(Command.caption_panel_set))}
        >
          ✕
        </button>
      </div>
      <div data-testid="caption-status" className="flex items-center gap-1.5 truncate px-3 pt-2 text-[11px] text-white/60">
        <span className={`inline-block h-[6px] w-[6px] shrink-0 rounded-full ${dot}`} />
        <span className="truncate">{statusText}</span>
      </div>
      <div ref={area} className="flex min-h-0 flex-1 flex-col justify-end gap-1 overflow-hidden px-3 py-1.5">
        {lines.length === 0 ? (
          <div style={{ fontSize: small, textShadow: SHADOW }} className="text-white/50">
            {t('caption.x7')}
          </div>
        ) : (
          lines.map((line, i) => (
            <div
              key={line.ids.join('-')}
              data-caption-row
              data-status={line.status}
              style={{ visibility: i < visibleFrom ? 'hidden' : 'visible', textShadow: SHADOW }}
            >
              {line.status === 'original' ? (
                <div dir="auto" style={{ fontSize: large }}>
                  {line.source}
                </div>
              ) : (
                <>
                  {showsSource(line, settings.showOriginal) && (
                    <div style={{ fontSize: small }} className="text-white/70">
                      <span dir="auto">{line.source}</span>
                      {line.status === 'skipped' && <span className="ml-1 text-amber-300">{t('caption.x9')}</span>}
                      {line.status === 'error' && <span className="ml-1 text-amber-300">{t('caption.x10')}</span>}
                    </div>
                  )}
                  {(line.status === 'done' || line.status === 'streaming') && line.translation && (
                    <div dir="auto" style={{ fontSize: large }} className="font-medium">
                      <bdi>{line.translation}</bdi>
                      {line.status === 'streaming' && <span className="animate-pulse">▍</span>}
                    </div>
                  )}
                  {line.status === 'pending' && (
                    <div style={{ fontSize: large }} className="animate-pulse text-white/50">
                      …
                    </div>
                  )}
                </>
              )}
            </div>
          ))
        )}
      </div>
      {assistant && (
        <div
          title={assistant.text}
          style={{ fontSize: small, textShadow: SHADOW }}
          className="flex items-center gap-1.5 truncate border-t border-white/10 px-3 py-1 text-white/75"
        >
          <span className="rounded bg-white/15 px-1 text-[10px]">{assistant.label}</span>
          <span className="truncate">{assistant.text}</span>
        </div>
      )}
      <div
        data-grip
        data-testid="caption-grip"
        onMouseDown={(event) => {
          if (event.button !== 0) return;
          invoke(Command.plugin_window_start_resize_dragging, { value: 'SouthEast' }).catch(logFailure(Command.plugin_window_start_resize_dragging));
        }}
        title={t('caption.x8')}
        className="absolute bottom-0 right-0 hidden h-4 w-4 cursor-se-resize group-hover:block"
      />
    </div>
  );
}
