// A browser tab whose program stopped answering says so after two missed checks, asks for the new
// key when a new run refuses the old one, and offers to reconnect once the program answers again; a
// refused command is no sign of a dead program.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, render, screen } from '@testing-library/react';
import { bridge } from '../bridge/fake.testkit';
import { PROGRAM_CHECK_MS, ProgramGone } from './ProgramGone';
import { Command } from '../bridge/names';

vi.mock('../bridge', () => import('../bridge/fake.testkit'));

beforeEach(() => {
  vi.useFakeTimers();
  bridge.calls.length = 0;
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const tick = async () => {
  await act(async () => {
    vi.advanceTimersByTime(PROGRAM_CHECK_MS);
  });
};

describe('program gone', () => {
  it('shows after two unanswered checks; when the program answers again the tab offers to reconnect', async () => {
    bridge.answers = {
      [Command.plugin_app_version]: () => {
        throw new Error('command `plugin:app|version`: the back end is unreachable (Failed to fetch)');
      },
    };
    render(<ProgramGone />);
    await tick();
    expect(screen.queryByTestId('program-gone')).toBeNull();
    await tick();
    expect(screen.getByTestId('program-gone').dataset.state).toBe('gone');
    expect(screen.queryByTestId('program-gone-reconnect')).toBeNull();
    bridge.answers[Command.plugin_app_version] = '1.0.0';
    await tick();
    expect(screen.getByTestId('program-gone').dataset.state).toBe('back');
    expect(screen.getByTestId('program-gone-reconnect')).toBeTruthy();
  });

  it('a program started again that refuses the old key asks for its printed address, with no reload that would fail', async () => {
    bridge.answers = {
      [Command.plugin_app_version]: () => {
        throw new Error('command `plugin:app|version` failed with HTTP status 401 Unauthorized: unauthorized');
      },
    };
    render(<ProgramGone />);
    await tick();
    expect(screen.getByTestId('program-gone').dataset.state).toBe('restarted');
    expect(screen.getByTestId('program-gone').textContent).toMatch(/bridge:/);
    expect(screen.queryByTestId('program-gone-reconnect')).toBeNull();
    // The user opened the printed address in this browser: the tab's cookie works again.
    bridge.answers[Command.plugin_app_version] = '1.0.0';
    await tick();
    expect(screen.getByTestId('program-gone').dataset.state).toBe('back');
  });

  it('stays away when a command is refused but the program answers', async () => {
    bridge.answers = {};
    render(<ProgramGone />);
    for (let i = 0; i < 3; i += 1) await tick();
    expect(screen.queryByTestId('program-gone')).toBeNull();
  });
});
