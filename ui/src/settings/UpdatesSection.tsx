// The Advanced tab's software updates: the running version, a check on request, the install of a
// newer release, and the switch of the check at start-up.
import { useEffect, useState } from 'react';
import { appVersion, invoke } from '../bridge';
import { useT } from '../i18n';
import { errorText, toast } from '../components/toast';
import { Section, SwitchRow, buttonClass } from './controls';
import { Command, type UpdateCheck } from '../bridge/names';

export function UpdatesSection() {
  const t = useT();
  const [version, setVersion] = useState('');
  const [startupOff, setStartupOff] = useState<boolean | null>(null);
  const [busy, setBusy] = useState<'checking' | 'installing' | null>(null);
  const [result, setResult] = useState<{ check: UpdateCheck } | { error: string } | null>(null);
  useEffect(() => {
    appVersion().then(setVersion, () => {});
    invoke(Command.update_config_get).then((config) => setStartupOff(config.startupCheckOff === true), () => {});
  }, []);

  const check = async () => {
    setBusy('checking');
    try {
      setResult({ check: await invoke(Command.update_check, { startup: false }) });
    } catch (error) {
      setResult({ error: errorText(error) });
    } finally {
      setBusy(null);
    }
  };
  const install = async () => {
    setBusy('installing');
    try {
      await invoke(Command.update_install);
    } catch (error) {
      toast.error(errorText(error));
    } finally {
      setBusy(null);
    }
  };
  const switchStartup = (on: boolean) => {
    setStartupOff(!on);
    invoke(Command.update_startup_check_set, { on }).catch((error) => {
      setStartupOff(on);
      toast.error(errorText(error));
    });
  };

  let answer: string | null = null;
  if (result && 'error' in result) answer = t('update.failed', { error: result.error });
  else if (result && !result.check.configured) answer = t('v186.update.notReady');
  else if (result && result.check.available) answer = t('update.available', { version: result.check.version ?? '' });
  else if (result) answer = t('update.upToDate', { version: result.check.currentVersion });
  const available = result !== null && 'check' in result && result.check.available;

  return (
    <Section id="settings-updates" title={`${t('update.title')} v${version}`}>
      <div className="flex flex-wrap items-center gap-2">
        <button type="button" data-testid="update-check" className={buttonClass} disabled={busy !== null} onClick={() => void check()}>
          {busy === 'checking' ? t('update.checking') : t('update.check')}
        </button>
        {available && (
          <button type="button" data-testid="update-install" className={buttonClass} disabled={busy !== null} onClick={() => void install()}>
            {busy === 'installing' ? t('update.installing') : t('update.install')}
          </button>
        )}
      </div>
      {answer && (
        <p data-testid="update-answer" className="text-sm">
          {answer}
        </p>
      )}
      {startupOff !== null && (
        <SwitchRow
          testId="update-startup"
          label={t('v187.update.startup')}
          hint={t('v187.update.startupHint')}
          checked={!startupOff}
          onChange={switchStartup}
        />
      )}
    </Section>
  );
}
