// The Phone connection tab: the phone link on or off, the pairing QR code with its countdown, the
// self-test of the computer's network address, and the paired phones with their read rights. The
// tab keeps only the code on display; every change goes through the phone link's commands, whose
// answer is the new status.
import { useCallback, useEffect, useRef, useState } from 'react';
import { invoke } from '../bridge';
import { useDateFormat, useT } from '../i18n';
import { errorText, toast } from '../components/toast';
import { useBridgeEvent } from '../bridge/useBridgeEvent';
import { buttonClass, Section, SwitchRow } from './controls';
import { logFailure } from '../lib/failure';
import { AppEvent, Command, type PhoneLinkStatus } from '../bridge/names';

interface ShownCode {
  rows: string[];
  endsAt: number;
}

type TestState = 'none' | 'running' | 'ok' | 'fail';

/** Whole seconds left until `endsAt`, rounded up, never below 0. */
export function secondsLeft(endsAt: number, now: number): number {
  return Math.max(0, Math.ceil((endsAt - now) / 1000));
}

/** "10.0.0.5:50123, 192.168.1.4:50123" */
export function addressList(hosts: string[], port: number): string {
  return hosts.map((host) => `${host}:${port}`).join(', ');
}

/** The QR code's dark modules as squares, with a quiet zone of four modules on every side. */
export function QrDrawing({ rows, label }: { rows: string[]; label: string }) {
  const size = rows.length + 8;
  const squares: string[] = [];
  rows.forEach((row, y) => {
    for (let x = 0; x < row.length; x += 1) if (row[x] === '1') squares.push(`M${x + 4} ${y + 4}h1v1h-1z`);
  });
  return (
    <svg
      role="img"
      aria-label={label}
      data-testid="phone-qr"
      viewBox={`0 0 ${size} ${size}`}
      width={size * 5}
      height={size * 5}
      shapeRendering="crispEdges"
    >
      <rect width={size} height={size} fill="#fff" />
      <path d={squares.join('')} fill="#000" />
    </svg>
  );
}

export function PhoneTab() {
  const t = useT();
  const dates = useDateFormat();
  const [status, setStatus] = useState<PhoneLinkStatus | null>(null);
  const [busy, setBusy] = useState(false);
  const [code, setCode] = useState<ShownCode | null>(null);
  const [now, setNow] = useState(() => Date.now());
  const [test, setTest] = useState<TestState>('none');
  const [noNetwork, setNoNetwork] = useState(false);
  const codeRef = useRef(code);
  codeRef.current = code;

  const take = useCallback((next: PhoneLinkStatus) => {
    setStatus(next);
    const shown = codeRef.current;
    // A phone just paired or pairing was closed: a code that still runs goes away; one that ran
    // out stays so that its "expired" line remains.
    if (!next.pairingOpen && shown && secondsLeft(shown.endsAt, Date.now()) > 0) setCode(null);
  }, []);

  const read = useCallback(() => {
    invoke(Command.phone_link_status)
      .then(take)
      .catch((error) => console.warn('Could not read the phone link status', error));
  }, [take]);

  useEffect(() => {
    read();
    return () => {
      invoke(Command.phone_link_close_code).catch(logFailure(Command.phone_link_close_code));
    };
  }, [read]);
  useBridgeEvent(AppEvent.phone_link_changed, read);

  useEffect(() => {
    if (!code) return undefined;
    const timer = window.setInterval(() => setNow(Date.now()), 1000);
    return () => window.clearInterval(timer);
  }, [code]);

  // A change the back end answers with the link's status as it then stands.
  const run = async (change: () => Promise<PhoneLinkStatus>) => {
    setBusy(true);
    try {
      take(await change());
    } catch (error) {
      toast.error(t('v19.phone.failed'), { description: errorText(error) });
      read();
    } finally {
      setBusy(false);
    }
  };

  const switchLink = (enabled: boolean) => {
    setCode(null);
    setTest('none');
    setNoNetwork(false);
    void run(() => invoke(Command.phone_link_set_enabled, { enabled }));
  };

  const newCode = async () => {
    try {
      const offer = await invoke(Command.phone_link_new_code);
      setNoNetwork(false);
      setNow(Date.now());
      setCode({ rows: offer.rows, endsAt: Date.now() + offer.expiresInSeconds * 1000 });
    } catch (error) {
      setCode(null);
      // The back end answers with a code here; only an unexpected failure brings words of its own.
      const refusal = errorText(error);
      if (refusal === 'noNetwork') setNoNetwork(true);
      else if (refusal === 'off') toast.error(t('phoneLink.notRunning'));
      else if (refusal === 'code') toast.error(t('v19.phone.failed'));
      else toast.error(t('v19.phone.failed'), { description: refusal });
    }
  };

  const closeCode = () => {
    setCode(null);
    invoke(Command.phone_link_close_code).catch(logFailure(Command.phone_link_close_code));
  };

  const runTest = async () => {
    setTest('running');
    try {
      setTest((await invoke(Command.phone_link_test)) === true ? 'ok' : 'fail');
    } catch {
      setTest('fail');
    }
  };

  const when = (text: string) => {
    const time = new Date(text);
    return Number.isNaN(time.getTime()) ? text : dates.parts(time, { dateStyle: 'medium', timeStyle: 'short' });
  };

  if (!status) return null;
  const left = code ? secondsLeft(code.endsAt, now) : 0;
  return (
    <div data-testid="settings-phone" className="flex max-w-2xl flex-col">
      <Section title={t('v19.phone.tab')}>
        <span className="w-fit rounded-full bg-muted px-2 py-0.5 text-xs text-muted-foreground">{t('v19.phone.offline')}</span>
        <p className="text-sm text-muted-foreground">{t('v19.phone.intro')}</p>
        <SwitchRow
          testId="phone-enable"
          label={t('v19.phone.enable')}
          hint={t('v19.phone.enableHint')}
          checked={status.enabled}
          disabled={busy}
          onChange={switchLink}
        />
        <p className="text-xs text-muted-foreground">{t('v19.phone.firewall')}</p>
        {status.enabled && status.error && (
          <p role="alert" className="text-sm text-destructive">
            {t(status.error === 'portBusy' ? 'v19.phone.error.portBusy' : 'v19.phone.error.start')}
          </p>
        )}
        {status.running && (
          <div className="flex flex-col gap-3">
            <div className="flex flex-wrap gap-2">
              <button type="button" className={buttonClass} data-testid="phone-pair" onClick={() => void newCode()}>
                {t(code ? 'v19.phone.newCode' : 'v19.phone.pair')}
              </button>
              {code && (
                <button type="button" className={buttonClass} onClick={closeCode}>
                  {t('v19.phone.closeCode')}
                </button>
              )}
              <button type="button" className={buttonClass} disabled={test === 'running'} onClick={() => void runTest()}>
                {t('v19.phone.test')}
              </button>
            </div>
            {noNetwork && <p role="alert" className="text-sm text-destructive">{t('v19.phone.noNetwork')}</p>}
            {test === 'ok' && <p className="text-sm">{t('v19.phone.testOk')}</p>}
            {test === 'fail' && <p className="text-sm text-destructive">{t('v19.phone.testFail')}</p>}
            {code && left > 0 && (
              <div className="flex flex-col items-start gap-2">
                <QrDrawing rows={code.rows} label={t('v19.phone.qrAlt')} />
                <p className="text-sm">{t('v19.phone.scan')}</p>
                <p className="text-sm text-muted-foreground">{t('v19.phone.expires', { seconds: left })}</p>
              </div>
            )}
            {code && left === 0 && <p className="text-sm text-muted-foreground">{t('v19.phone.expired')}</p>}
            {status.hosts.length > 0 && (
              <p className="text-sm text-muted-foreground">
                {t('v19.phone.address', { name: status.pcName, addresses: addressList(status.hosts, status.port) })}
              </p>
            )}
          </div>
        )}
      </Section>
      <Section title={t('v19.phone.devices')} description={status.devices.length > 0 ? t('v19.phone.seeAllHint') : undefined}>
        {status.devices.length === 0 && <p className="text-sm text-muted-foreground">{t('v19.phone.noDevices')}</p>}
        {status.devices.map((device) => (
          <div key={device.id} data-testid="phone-device" className="flex flex-col gap-2 border-t pt-3 first:border-t-0 first:pt-0">
            <div className="flex items-center justify-between gap-3">
              <span className="font-medium">{device.name}</span>
              <button
                type="button"
                className={buttonClass}
                disabled={busy}
                onClick={() => {
                  if (window.confirm(t('v19.phone.removeConfirm', { name: device.name })))
                    void run(() => invoke(Command.phone_link_remove_device, { deviceId: device.id }));
                }}
              >
                {t('v19.phone.remove')}
              </button>
            </div>
            <span className="text-xs text-muted-foreground">
              {t('v19.phone.pairedAt', { date: when(device.pairedAt) })}
              {device.lastSeen && ` · ${t('v19.phone.lastSeen', { date: when(device.lastSeen) })}`}
            </span>
            <SwitchRow
              testId="phone-see-all"
              label={t('v19.phone.seeAll')}
              checked={device.seeAll}
              disabled={busy}
              onChange={(seeAll) => void run(() => invoke(Command.phone_link_set_see_all, { deviceId: device.id, seeAll }))}
            />
          </div>
        ))}
      </Section>
    </div>
  );
}
