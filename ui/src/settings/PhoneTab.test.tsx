// The Phone connection tab: the code on display and its countdown, the switch, the start error,
// and the paired phones.
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { bridge, emitEvent } from '../bridge/fake.testkit';
import { AppEvent, Command } from '../bridge/names';

vi.mock('../bridge', () => import('../bridge/fake.testkit'));
const text = (key: string, values?: Record<string, unknown>) => (values ? `${key} ${JSON.stringify(values)}` : key);
vi.mock('../i18n', () => ({
  useT: () => text,
  useDateFormat: () => ({ parts: (value: Date) => `D(${value.toISOString()})` }),
}));
const toasts: string[] = [];
const descriptions: string[] = [];
vi.mock('../components/toast', () => ({
  toast: {
    error: (m: string, options?: { description?: string }) => {
      toasts.push(m);
      descriptions.push(options?.description ?? '');
    },
  },
  errorText: (error: unknown) => (error instanceof Error ? error.message : String(error)),
}));

const { PhoneTab } = await import('./PhoneTab');

const status = (extra: Record<string, unknown> = {}) => ({
  enabled: true, running: true, error: null, pairingOpen: false, hosts: ['10.0.0.5', '192.168.1.4'], port: 50123,
  pcName: 'Desk', pending: null, devices: [], ...extra,
});
const rows = ['101', '010', '111'];
const calls = (command: string) => bridge.calls.filter((c) => c.command === command).map((c) => c.args);
const settle = () => act(async () => {});

beforeEach(() => {
  bridge.calls.length = 0;
  toasts.length = 0;
  descriptions.length = 0;
  bridge.answers = {
    phone_link_status: status(),
    phone_link_new_code: { link: 'tovrinax://pair?v=1', rows, expiresInSeconds: 120 },
    phone_link_close_code: null,
    phone_link_set_enabled: (args: { enabled: boolean }) => status({ enabled: args.enabled, running: args.enabled }),
  };
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe('phone connection tab', () => {
  it('shows the code with a quiet zone, counts it down and keeps it visible as expired', async () => {
    vi.useFakeTimers({ toFake: ['Date', 'setInterval', 'clearInterval'] });
    render(<PhoneTab />);
    await settle();
    expect(screen.getByText('v19.phone.address {"name":"Desk","addresses":"10.0.0.5:50123, 192.168.1.4:50123"}')).toBeTruthy();
    fireEvent.click(screen.getByTestId('phone-pair'));
    await settle();
    expect(screen.getByTestId('phone-qr').getAttribute('viewBox')).toBe('0 0 11 11');
    expect(screen.getByText('v19.phone.expires {"seconds":120}')).toBeTruthy();
    expect(screen.getByTestId('phone-pair').textContent).toBe('v19.phone.newCode');
    await act(async () => vi.advanceTimersByTime(1500));
    expect(screen.getByText('v19.phone.expires {"seconds":119}')).toBeTruthy();
    await act(async () => vi.advanceTimersByTime(119_000));
    expect(screen.queryByTestId('phone-qr')).toBeNull();
    expect(screen.getByText('v19.phone.expired')).toBeTruthy();
    // A status read after the code ran out leaves the expired line in place.
    await act(async () => emitEvent(AppEvent.phone_link_changed, null));
    expect(screen.getByText('v19.phone.expired')).toBeTruthy();
  });

  it('drops a running code once pairing is closed, and closes the code when the tab is left', async () => {
    const { unmount } = render(<PhoneTab />);
    await settle();
    fireEvent.click(screen.getByTestId('phone-pair'));
    await settle();
    bridge.answers.phone_link_status = status({ pairingOpen: true });
    await act(async () => emitEvent(AppEvent.phone_link_changed, null));
    expect(screen.getByTestId('phone-qr')).toBeTruthy();
    bridge.answers.phone_link_status = status({ pairingOpen: false });
    await act(async () => emitEvent(AppEvent.phone_link_changed, null));
    expect(screen.queryByTestId('phone-qr')).toBeNull();
    expect(screen.queryByText('v19.phone.expired')).toBeNull();
    unmount();
    expect(calls(Command.phone_link_close_code)).toHaveLength(1);
  });

  it('switching off removes the code at once; a failed switch is reported and the status read again', async () => {
    render(<PhoneTab />);
    await settle();
    fireEvent.click(screen.getByTestId('phone-pair'));
    await settle();
    fireEvent.click(screen.getByTestId('phone-enable'));
    expect(screen.queryByTestId('phone-qr')).toBeNull();
    await settle();
    expect(calls(Command.phone_link_set_enabled)).toEqual([{ enabled: false }]);
    expect(screen.queryByTestId('phone-pair')).toBeNull();

    bridge.answers.phone_link_set_enabled = () => {
      throw new Error('disk full');
    };
    const reads = calls(Command.phone_link_status).length;
    fireEvent.click(screen.getByTestId('phone-enable'));
    await settle();
    expect(toasts).toEqual(['v19.phone.failed']);
    expect(calls(Command.phone_link_status).length).toBe(reads + 1);
  });

  it('tells no network from other pairing failures, runs the self-test and sets what a phone may see', async () => {
    bridge.answers.phone_link_status = status({
      devices: [{ id: 'p1', name: 'Pixel', pairedAt: '2026-03-01T10:00:00+00:00', lastSeen: null, seeAll: false }],
    });
    bridge.answers.phone_link_set_see_all = (args: { seeAll: boolean }) =>
      status({ devices: [{ id: 'p1', name: 'Pixel', pairedAt: '2026-03-01T10:00:00+00:00', lastSeen: null, seeAll: args.seeAll }] });
    render(<PhoneTab />);
    await settle();

    bridge.answers.phone_link_new_code = () => {
      throw new Error('noNetwork');
    };
    fireEvent.click(screen.getByTestId('phone-pair'));
    await settle();
    expect(screen.getByRole('alert').textContent).toBe('v19.phone.noNetwork');
    expect(toasts).toEqual([]);
    // The codes read as the page's own sentences; any other failure keeps the back end's words.
    for (const [refusal, title, description] of [
      ['code', 'v19.phone.failed', ''],
      ['off', 'phoneLink.notRunning', ''],
      ['Das Netzwerk antwortet nicht', 'v19.phone.failed', 'Das Netzwerk antwortet nicht'],
    ]) {
      toasts.length = 0;
      descriptions.length = 0;
      bridge.answers.phone_link_new_code = () => {
        throw new Error(refusal);
      };
      fireEvent.click(screen.getByTestId('phone-pair'));
      await settle();
      expect([toasts, descriptions]).toEqual([[title], [description]]);
      expect(screen.queryByTestId('phone-qr')).toBeNull();
    }

    for (const [answer, shown] of [[true, 'v19.phone.testOk'], [false, 'v19.phone.testFail']] as const) {
      bridge.answers.phone_link_test = answer;
      fireEvent.click(screen.getByText('v19.phone.test'));
      await settle();
      expect(screen.getByText(shown)).toBeTruthy();
    }
    bridge.answers.phone_link_test = () => {
      throw new Error('off');
    };
    fireEvent.click(screen.getByText('v19.phone.test'));
    await settle();
    expect(screen.getByText('v19.phone.testFail')).toBeTruthy();

    const seeAll = screen.getByTestId('phone-see-all');
    fireEvent.click(seeAll);
    await settle();
    expect(calls(Command.phone_link_set_see_all)).toEqual([{ deviceId: 'p1', seeAll: true }]);
    expect((screen.getByTestId('phone-see-all') as HTMLInputElement).checked).toBe(true);
  });

  it('shows only the error and the phones when the link is on but did not start', async () => {
    bridge.answers.phone_link_status = status({
      running: false, error: 'portBusy',
      devices: [{ id: 'p1', name: 'Pixel', pairedAt: '2026-03-01T10:00:00+00:00', lastSeen: null, seeAll: false },
        { id: 'p2', name: 'Tab', pairedAt: 'someday', lastSeen: '2026-03-02T10:00:00+00:00', seeAll: true }],
    });
    bridge.answers.phone_link_remove_device = status();
    render(<PhoneTab />);
    await settle();
    expect(screen.getByRole('alert').textContent).toBe('v19.phone.error.portBusy');
    expect(screen.queryByTestId('phone-pair')).toBeNull();
    const devices = screen.getAllByTestId('phone-device').map((d) => d.textContent);
    expect(devices[0]).toContain('v19.phone.pairedAt {"date":"D(2026-03-01T10:00:00.000Z)"}');
    expect(devices[0]).not.toContain('v19.phone.lastSeen');
    expect(devices[1]).toContain('v19.phone.pairedAt {"date":"someday"} · v19.phone.lastSeen');

    const confirm = vi.spyOn(window, 'confirm').mockReturnValueOnce(false).mockReturnValueOnce(true);
    fireEvent.click(screen.getAllByText('v19.phone.remove')[0]);
    expect(calls(Command.phone_link_remove_device)).toEqual([]);
    fireEvent.click(screen.getAllByText('v19.phone.remove')[0]);
    await settle();
    expect(confirm).toHaveBeenCalledWith('v19.phone.removeConfirm {"name":"Pixel"}');
    expect(calls(Command.phone_link_remove_device)).toEqual([{ deviceId: 'p1' }]);
    expect(screen.getByText('v19.phone.noDevices')).toBeTruthy();
  });
});
