// A browser tab whose program stopped answering says so after two missed checks, and clears the
// notice once the program answers again; a refused command is no sign of a dead program.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, render, screen } from '@testing-library/react';
import { bridge } from '../bridge/fake.testkit';
import { PROGRAM_CHECK_MS, ProgramGone } from './ProgramGone';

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
  it('shows after two unanswered checks and goes when the program answers', async () => {
    bridge.answers = {
      'plugin:app|version': () => {
        throw new Error('command `plugin:app|version`: the back end is unreachable (Failed to fetch)');
      },
    };
    render(<ProgramGone />);
    await tick();
    expect(screen.queryByTestId('program-gone')).toBeNull();
    await tick();
    expect(screen.getByTestId('program-gone')).toBeTruthy();
    bridge.answers['plugin:app|version'] = '1.0.0';
    await tick();
    expect(screen.queryByTestId('program-gone')).toBeNull();
  });

  it('stays away when a command is refused but the program answers', async () => {
    bridge.answers = {};
    render(<ProgramGone />);
    for (let i = 0; i < 3; i += 1) await tick();
    expect(screen.queryByTestId('program-gone')).toBeNull();
  });
});
