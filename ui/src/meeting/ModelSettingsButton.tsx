// The summary panel's model settings: a button that opens the summary-model form in a dialog. It
// shows when a model other than the built-in one is configured, or when some language model is
// within reach (Ollama with a model, LM Studio answering, or a stored provider key).
import { Settings2 } from 'lucide-react';
import { useEffect, useState } from 'react';
import { invoke } from '../bridge';
import { Button } from '../components/ui/button';
import { Dialog, DialogContent, DialogDescription, DialogHeader, DialogTitle } from '../components/ui/dialog';
import { useConfig } from '../config/ConfigContext';
import { useT } from '../i18n';
import { ModelForm } from '../settings/ModelForm';
import { logFailure } from '../lib/failure';
import { Command } from '../bridge/names';

export async function anyLanguageModelReachable(): Promise<boolean> {
  const checks = [
    invoke(Command.get_ollama_models, { endpoint: null }).then((list) => Array.isArray(list) && list.length > 0),
    invoke(Command.lmstudio_list_models, { endpoint: null }).then((answer) => answer?.status === 'ok'),
    ...['claude', 'groq', 'openai', 'openrouter'].map((provider) => invoke(Command.api_get_api_key, { provider }).then((key) => !!key)),
  ].map((check) => check.catch(logFailure('A provider check', false)));
  return (await Promise.all(checks)).some(Boolean);
}

export function ModelSettingsButton({ open, onOpenChange }: { open: boolean; onOpenChange: (open: boolean) => void }) {
  const t = useT();
  const { modelConfig } = useConfig();
  const outside = modelConfig.provider !== 'builtin-ai';
  const [reachable, setReachable] = useState(false);
  useEffect(() => {
    if (outside) return;
    let live = true;
    void anyLanguageModelReachable().then((yes) => live && setReachable(yes));
    return () => {
      live = false;
    };
  }, [outside]);
  return (
    <>
      {(outside || reachable) && (
        <Button size="sm" variant="outline" data-testid="summary-model-settings" title={t('up.SummaryGeneratorButtonGroup.x6')} onClick={() => onOpenChange(true)}>
          <Settings2 className="h-3.5 w-3.5" />
          {t('up.SummaryGeneratorButtonGroup.x1')}
        </Button>
      )}
      <Dialog open={open} onOpenChange={onOpenChange}>
        <DialogContent data-testid="summary-model-dialog">
          <DialogHeader>
            <DialogTitle>{t('up.SummaryGeneratorButtonGroup.x2')}</DialogTitle>
            <DialogDescription className="sr-only">{t('up.SummaryGeneratorButtonGroup.x6')}</DialogDescription>
          </DialogHeader>
          <ModelForm onSaved={() => onOpenChange(false)} />
        </DialogContent>
      </Dialog>
    </>
  );
}
