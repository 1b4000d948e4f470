// The dialog a summary opens when no model can make it: an outside server that does not answer
// (offer the built-in model), a built-in model still to download (offer the download), or a chosen
// built-in model that is gone from the computer (offer the one to use instead). It closes itself
// once nothing is left to download.
import { useEffect, useRef, useState } from 'react';
import { Button } from '../components/ui/button';
import { Dialog, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle } from '../components/ui/dialog';
import { useConfig } from '../config/ConfigContext';
import { DEFAULT_WHISPER_MODEL } from '../config/modelDefaults';
import { useLanguage, useT } from '../i18n';
import { formatSize } from '../i18n/numbers';
import { errorText, toast } from '../components/toast';
import { builtinModelView, goneSentence, memoryNeededMb, type BuiltinState } from '../models/builtinModelView';
import { failureOf } from '../models/downloadQueue';
import { failureSentence, modelDownloadQueue, useModelDownloads } from '../models/ModelDownloads';
import { builtinModelName } from '../models/modelNames';
import { builtinSummaryState, chooseAnotherModel, switchToBuiltinModel, chooseBuiltinInstead } from '../settings/SummaryTab';

export type ModelNeed = 'download' | 'unreachable' | null;

export function ModelNeededDialog({ need, onClose }: { need: ModelNeed; onClose: () => void }) {
  const t = useT();
  const { lang } = useLanguage();
  const { modelConfig, setModelConfig } = useConfig();
  const queue = useModelDownloads();
  const [state, setState] = useState<BuiltinState | null>(null);
  const listed = useRef(false);

  useEffect(() => {
    if (need !== 'download') return;
    let live = true;
    setState(null);
    listed.current = false;
    const read = () =>
      void builtinSummaryState(modelConfig.provider === 'builtin-ai' ? modelConfig.model : '').then((next) => {
        if (!live) return;
        setState(next);
        if (!next.ready) listed.current = true;
      });
    read();
    const timer = setInterval(read, 5000);
    return () => {
      live = false;
      clearInterval(timer);
    };
  }, [need, modelConfig.provider, modelConfig.model]);

  // Nothing left to download: close, and say so when a download was offered.
  useEffect(() => {
    if (need === 'download' && state?.ready) {
      if (listed.current) toast.success(t('v187.sum.downloadedNow'));
      onClose();
    }
  }, [need, state, onClose, t]);

  const key = state ? `summary:${state.model}` : '';
  const failure = key ? failureOf(queue, key) : null;
  const downloading = !!key && queue.keys.includes(key) && !failure;
  const view = state ? builtinModelView(state, { queued: downloading, percent: queue.progress[key] ?? 0, failure, running: null }) : null;
  const tooLarge = view?.kind === 'tooLarge';
  const gone = view?.kind === 'gone';
  const replacement = gone && state?.replacement && state.replacement.model !== state.chosen ? state.replacement : null;
  // A built-in model whose file was deleted is downloaded again; one of another program's folder
  // cannot be, and one still being copied in is on its way.
  const downloadable = !!state?.model && (!gone || !state.model.startsWith('ext:')) && view?.kind !== 'copying';

  // The chosen model is gone: the one offered instead is chosen, and downloaded when it is not on disk.
  const useReplacement = () =>
    replacement &&
    chooseBuiltinInstead(replacement, modelConfig.whisperModel).then(setModelConfig, (error) =>
      toast.error(t('up.SummaryModelSettings.x2'), { description: errorText(error) }),
    );

  const useBuiltin = async () => {
    try {
      const model = await switchToBuiltinModel(modelConfig.whisperModel);
      setModelConfig({ provider: 'builtin-ai', model, whisperModel: modelConfig.whisperModel || DEFAULT_WHISPER_MODEL, apiKey: null, ollamaEndpoint: null });
      onClose();
    } catch (error) {
      toast.error(t('up.SummaryModelSettings.x2'), { description: errorText(error) });
    }
  };

  return (
    <Dialog open={need !== null} onOpenChange={(open) => !open && onClose()}>
      <DialogContent data-testid="model-needed-dialog" data-need={need ?? ''}>
        <DialogHeader>
          <DialogTitle>{t(need === 'unreachable' ? 'v187.ai.unreachableTitle' : 'v187.sum.needTitle')}</DialogTitle>
          <DialogDescription>{t(need === 'unreachable' ? 'v187.ai.unreachableBody' : 'v187.sum.needBody')}</DialogDescription>
        </DialogHeader>
        {need === 'download' &&
          (state === null ? (
            <p className="text-sm text-muted-foreground">{t('v187.shell.loading')}</p>
          ) : (
            !state.ready &&
            state.model &&
            (gone ? (
              <p data-testid="model-needed-gone" className="text-sm text-brand-text">
                {goneSentence(t, state.chosen || state.model, (id) => builtinModelName(t, id))}
              </p>
            ) : (
              <div className="flex flex-col gap-1 text-sm">
                <p className="flex justify-between rounded-md bg-muted/40 px-3 py-1.5">
                  <span>{`${t('v187.models.summary')} · ${builtinModelName(t, state.model)}`}</span>
                  <span className="text-xs text-muted-foreground">{formatSize(state.sizeMb, lang)}</span>
                </p>
                {tooLarge && (
                  <p data-testid="model-needed-too-large" className="text-xs text-brand-text">
                    {t('builtinModel.tooLarge', { needed: formatSize(memoryNeededMb(state.sizeMb), lang), memory: formatSize(state.memoryMb ?? 0, lang) })}
                  </p>
                )}
                {view?.kind === 'failed' && (
                  <p data-testid="model-needed-failed" data-kind={view.failure.kind} className="text-xs text-brand-text">
                    {failureSentence(t, queue, key, view.failure)}
                  </p>
                )}
              </div>
            ))
          ))}
        <DialogFooter>
          <Button variant="outline" onClick={onClose}>
            {t('v187.onboard.later')}
          </Button>
          {need === 'download' && (
            <Button
              variant="outline"
              data-testid="model-needed-choose-other"
              onClick={() => {
                onClose();
                chooseAnotherModel();
              }}
            >
              {t('builtinModel.chooseOther')}
            </Button>
          )}
          {need === 'unreachable' ? (
            <Button data-testid="model-needed-builtin" onClick={() => void useBuiltin()}>
              {t('v187.sum.useBuiltin')}
            </Button>
          ) : replacement ? (
            <Button data-testid="model-needed-use-replacement" onClick={() => void useReplacement()}>
              {replacement.ready
                ? t('builtinModel.useInstead', { model: builtinModelName(t, replacement.model) })
                : t('builtinModel.downloadInstead', { model: builtinModelName(t, replacement.model), size: formatSize(replacement.sizeMb, lang) })}
            </Button>
          ) : (
            state &&
            !state.ready &&
            !tooLarge &&
            downloadable && (
              <Button
                data-testid="model-needed-download"
                disabled={downloading}
                onClick={() => modelDownloadQueue().queue([{ kind: 'summary', id: state.model, sizeMb: state.sizeMb, ready: false, languages: [] }])}
              >
                {downloading ? t('v187.models.downloading') : t('v187.models.download', { size: formatSize(state.sizeMb, lang) })}
              </Button>
            )
          )}
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}
