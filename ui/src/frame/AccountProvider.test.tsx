// The account context: read from cloud_status, signed in and out through the back end's commands.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, render, screen, waitFor } from '@testing-library/react';

let account: { email: string } | null = null;
let loginAnswer: 'ok' | 'cloud.login.cancelled' = 'ok';
const calls: string[] = [];
vi.mock('../bridge', () => ({
  invoke: async (command: string) => {
    calls.push(command);
    if (command === 'cloud_status') return { account, consented: false, consent_version: 'cloud-summary-2026-11-27' };
    if (command === 'cloud_login') {
      if (loginAnswer !== 'ok') throw new Error(loginAnswer);
      account = { email: 'ana@example.com' };
      return account;
    }
    if (command === 'cloud_logout') {
      account = null;
      return null;
    }
    throw new Error(`command \`${command}\` not found`);
  },
  listen: async () => () => {},
  storeGet: async () => null,
  storeSet: async () => {},
}));

const { AccountProvider, useAccount } = await import('./contexts');

let actions: ReturnType<typeof useAccount> | null = null;
function Probe() {
  const state = useAccount();
  actions = state;
  return <p data-testid="who">{state.signedIn ? state.email : 'signed out'}</p>;
}

afterEach(() => {
  cleanup();
  account = null;
  loginAnswer = 'ok';
  calls.length = 0;
});

describe('AccountProvider', () => {
  it('shows the saved account and follows sign-in and sign-out', async () => {
    account = { email: 'bo@example.com' };
    render(
      <AccountProvider>
        <Probe />
      </AccountProvider>,
    );
    await waitFor(() => expect(screen.getByTestId('who').textContent).toBe('bo@example.com'));
    await act(async () => void (await actions!.signOut()));
    expect(screen.getByTestId('who').textContent).toBe('signed out');
    let signedIn = false;
    await act(async () => void (signedIn = await actions!.signIn()));
    expect(signedIn).toBe(true);
    expect(screen.getByTestId('who').textContent).toBe('ana@example.com');
    expect(calls).toEqual(['cloud_status', 'cloud_logout', 'cloud_status', 'cloud_login', 'cloud_status']);
  });

  it('answers false for a cancelled sign-in and stays signed out', async () => {
    loginAnswer = 'cloud.login.cancelled';
    render(
      <AccountProvider>
        <Probe />
      </AccountProvider>,
    );
    let signedIn = true;
    await act(async () => void (signedIn = await actions!.signIn()));
    expect(signedIn).toBe(false);
    expect(screen.getByTestId('who').textContent).toBe('signed out');
  });
});
