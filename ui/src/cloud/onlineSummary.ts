// What the meeting page needs to offer an online summary: where a stored summary was made, whether
// the configured model runs on this computer, and how often a summary made here has failed.
import { readLocal, writeLocal } from '../lib/storage';
import { cloudErrorMessage, type CloudError, type CloudMessage } from './errors';
import { summaryShareMark } from './share';

/**
 * Where a stored summary was made: on the online service ("cloud"), on this computer ("device"),
 * by a model provider that received the transcript ("provider"), or null when it does not say.
 */
export type SummarySource = 'cloud' | 'device' | 'provider';

function storedResult(result: unknown): Record<string, unknown> | null {
  let value = result;
  if (typeof value === 'string') {
    try {
      value = JSON.parse(value);
    } catch {
      return null;
    }
  }
  return value && typeof value === 'object' ? (value as Record<string, unknown>) : null;
}

export function summarySource(result: unknown): SummarySource | null {
  const source = storedResult(result)?.source;
  return source === 'cloud' || source === 'device' || source === 'provider' ? source : null;
}

/** The provider that made a summary of the source "provider" (its settings name), else null. */
export function summaryProvider(result: unknown): string | null {
  const value = storedResult(result);
  return value?.source === 'provider' && typeof value.provider === 'string' && value.provider ? value.provider : null;
}

// localhost, 127.0.0.1 or [::1], with or without a scheme, port and path.
const LOOPBACK = /^(?:https?:\/\/)?(?:localhost|127\.0\.0\.1|\[::1\])(?::\d+)?(?:\/.*)?$/i;

/** Whether the summary model runs on this computer: the built-in model, or Ollama here. */
export function isLocalProvider(config: { provider?: string | null; ollamaEndpoint?: string | null }): boolean {
  if (config.provider === 'builtin-ai') return true;
  if (config.provider !== 'ollama') return false;
  const endpoint = (config.ollamaEndpoint ?? '').trim();
  return endpoint === '' || LOOPBACK.test(endpoint);
}

const attemptsKey = (meetingId: string) => `summaryAttempts:${meetingId}`;

/** Summary runs on this computer that have not ended in a summary yet. */
export function summaryAttempts(meetingId: string): number {
  const value = Number(readLocal(attemptsKey(meetingId)));
  return Number.isFinite(value) && value > 0 ? value : 0;
}

/** Adds to the count; 0 forgets it, as does a count that drops to 0 or below. */
export function addSummaryAttempts(meetingId: string, delta: number): void {
  const next = delta === 0 ? 0 : summaryAttempts(meetingId) + delta;
  writeLocal(attemptsKey(meetingId), next > 0 ? String(next) : null);
}

/** The online summary's gate: unknown level, never sent from here, switch online, or offline. */
export type OnlineGate = 'localOnly' | 'ok' | 'red' | null;

export interface OnlineSummaryFacts {
  available: boolean;
  /** The meeting's sharing level, or null while it is not read yet. */
  level: number | null;
  online: boolean;
  sendingId: string | null;
  meetingId: string;
  /** Where the shown summary was made. */
  source: SummarySource | null;
  /** The provider that made it when that was not this computer nor the online service. */
  madeBy: string | null;
  failure: CloudError | null;
  running: boolean;
  completed: boolean;
  localModel: boolean;
  attempts: number;
}

export interface OnlineSummaryView {
  available: boolean;
  gate: OnlineGate;
  sending: boolean;
  /** Another meeting is being sent. */
  busy: boolean;
  done: boolean;
  problem: CloudMessage | null;
  /** The summary made here failed often enough that the online one is offered. */
  secondFail: boolean;
  /** The provider that received the transcript for the shown summary, when one did. */
  madeBy: string | null;
}

export function onlineSummaryView(facts: OnlineSummaryFacts): OnlineSummaryView {
  const gate: OnlineGate = facts.level === null ? null : summaryShareMark(facts.online, facts.level);
  const done = facts.source === 'cloud';
  return {
    available: facts.available,
    gate,
    sending: facts.sendingId === facts.meetingId,
    busy: facts.sendingId !== null && facts.sendingId !== facts.meetingId,
    done,
    problem: facts.failure ? cloudErrorMessage(facts.failure) : null,
    secondFail: !done && !facts.running && facts.localModel && facts.attempts >= (facts.completed ? 2 : 1),
    madeBy: facts.source === 'provider' ? facts.madeBy : null,
  };
}

export type OnlineButton =
  | { kind: 'hidden' }
  | { kind: 'note'; sentTo: string | null }
  | { kind: 'button'; label: string; disabled: boolean };

/**
 * The online summary button: hidden, the note of a meeting kept off the online service (which
 * names the provider that received its transcript for the summary, when one did), or a button
 * with its label.
 */
export function onlineButton(view: OnlineSummaryView, localRunning: boolean): OnlineButton {
  if (!view.available || view.gate === null) return { kind: 'hidden' };
  if (view.gate === 'localOnly' && !view.done) return { kind: 'note', sentTo: view.madeBy };
  const label = view.done ? 'v1810.sum.cloudDone' : view.gate === 'red' ? 'v1811.cloud.switchFirst' : 'v1810.sum.cloudButton';
  return { kind: 'button', label, disabled: localRunning || view.gate === 'red' || view.done || view.busy || view.sending };
}

export type OnlineCard =
  | { kind: 'none' }
  | { kind: 'sending' }
  | { kind: 'problem'; message: CloudMessage; action: { label: string; disabled: boolean } | null }
  | { kind: 'offer' };

/**
 * The card under the summary (or in the empty state): the run under way, the last failure with
 * what to do about it, or the offer after local runs failed.
 */
export function onlineCard(view: OnlineSummaryView): OnlineCard {
  if (!view.available) return { kind: 'none' };
  if (view.sending) return { kind: 'sending' };
  if (view.problem) {
    const advice = view.problem.action;
    // Summarising here stays offered for a meeting that never leaves this computer.
    const offered = advice === 'useLocal' || (advice === 'retry' && view.gate !== 'localOnly');
    const action = offered
      ? { label: advice === 'useLocal' ? 'v1810.err.useLocal' : 'v1810.err.retry', disabled: view.busy || (view.gate === 'red' && advice !== 'useLocal') }
      : null;
    return { kind: 'problem', message: view.problem, action };
  }
  if (view.gate === null || view.gate === 'localOnly' || !view.secondFail) return { kind: 'none' };
  return { kind: 'offer' };
}
