// The recording player's position: it follows the media element while it plays, from animation
// frames and from the element's own time updates, so a window that gets no frames still moves on;
// and the desktop window's first Play loads the recording afresh from where the player stands.
// A recording that must first become a copy the player plays is told as being prepared.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { bridge, emitEvent } from '../bridge/fake.testkit';
import { AppEvent, Command } from '../bridge/names';
import { WindowEvent } from '../lib/windowEvents';

vi.mock('../bridge', () => import('../bridge/fake.testkit'));
const { usePlayer } = await import('./usePlayer');
const { PlayerBar } = await import('./TranscriptPanel');

function Harness() {
  const player = usePlayer('m1', true);
  const { events } = player;
  return (
    <div>
      <button type="button" data-testid="toggle" onClick={player.toggle} />
      <button type="button" data-testid="seek" onClick={() => player.seekTo(20, true)} />
      <audio
        ref={player.audioRef}
        src={player.src ?? undefined}
        data-testid="audio"
        onPlay={events.onPlay}
        onPause={events.onPause}
        onSeeked={events.onSeeked}
        onTimeUpdate={events.onTimeUpdate}
      />
      <span data-testid="position">{player.position.toFixed(1)}</span>
      <span data-testid="playing">{String(player.playing)}</span>
      <span data-testid="state">{player.state}</span>
    </div>
  );
}

/** The element's clock, which the test moves as a playing element would. */
function clockOf(audio: HTMLAudioElement) {
  let now = 0;
  Object.defineProperty(audio, 'currentTime', { configurable: true, get: () => now, set: (value: number) => (now = value) });
  return (seconds: number) => (now = seconds);
}

beforeEach(() => {
  bridge.calls.length = 0;
  bridge.answers = { get_meeting_audio_file: '/meetings/m1/audio.mp4', media_address: { path: '/media/abc', url: '' } };
});
afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

describe('player position', () => {
  it('moves on the element\'s time updates when the window gets no animation frames', async () => {
    vi.stubGlobal('requestAnimationFrame', () => 0);
    vi.stubGlobal('cancelAnimationFrame', () => undefined);
    render(<Harness />);
    const audio = screen.getByTestId('audio') as HTMLAudioElement;
    await waitFor(() => expect(audio.getAttribute('src')).toBe('/media/abc'));
    const moveTo = clockOf(audio);
    moveTo(20);
    fireEvent.seeked(audio);
    fireEvent.play(audio);
    expect(screen.getByTestId('position').textContent).toBe('20.0');
    expect(screen.getByTestId('playing').textContent).toBe('true');

    moveTo(20.05);
    fireEvent.timeUpdate(audio);
    expect(screen.getByTestId('position').textContent).toBe('20.0'); // under 0.1 s: not stored
    moveTo(20.6);
    fireEvent.timeUpdate(audio);
    expect(screen.getByTestId('position').textContent).toBe('20.6');
  });

  it('follows the element on animation frames while playing, and stops following on pause', async () => {
    let pending: FrameRequestCallback[] = [];
    vi.stubGlobal('requestAnimationFrame', (callback: FrameRequestCallback) => pending.push(callback));
    vi.stubGlobal('cancelAnimationFrame', () => (pending = []));
    render(<Harness />);
    const audio = screen.getByTestId('audio') as HTMLAudioElement;
    await waitFor(() => expect(audio.getAttribute('src')).toBe('/media/abc'));
    const moveTo = clockOf(audio);
    const frame = () =>
      act(() => {
        const callbacks = pending;
        pending = [];
        callbacks.forEach((callback) => callback(0));
      });
    fireEvent.play(audio);
    moveTo(1.5);
    frame();
    expect(screen.getByTestId('position').textContent).toBe('1.5');
    moveTo(3);
    fireEvent.pause(audio);
    expect(screen.getByTestId('position').textContent).toBe('3.0');
    expect(pending).toEqual([]);
  });

  it.each([
    ['the desktop window', 'tovrinax:', [['load'], ['set', 20], ['play'], ['pause'], ['play']]],
    ['a browser', 'http:', [['play'], ['pause'], ['play']]],
  ])('in %s, the first Play after a seek loads the recording afresh from the seek’s time, later ones only play', async (_name, protocol, expected) => {
    vi.stubGlobal('location', { ...window.location, protocol });
    render(<Harness />);
    const audio = screen.getByTestId('audio') as HTMLAudioElement;
    await waitFor(() => expect(audio.getAttribute('src')).toBe('/media/abc'));
    const steps: (string | number)[][] = [];
    let now = 0;
    let paused = true;
    Object.defineProperty(audio, 'currentTime', { configurable: true, get: () => now, set: (value: number) => ((now = value), steps.push(['set', value])) });
    Object.defineProperty(audio, 'paused', { configurable: true, get: () => paused });
    audio.load = () => ((now = 0), steps.push(['load']));
    audio.play = () => ((paused = false), steps.push(['play']), Promise.resolve());
    audio.pause = () => ((paused = true), steps.push(['pause']));
    // The line's time is set before the first Play; the element's own setting of it is left out.
    fireEvent.click(screen.getByTestId('seek'));
    fireEvent.click(screen.getByTestId('toggle'));
    fireEvent.click(screen.getByTestId('toggle'));
    expect(steps.filter((step, i) => !(i === 0 && step[0] === 'set'))).toEqual(expected);
  });

  // Loading afresh ends the player's sound stream for a moment: a second player that has read the
  // recording's head keeps one open, so a sound server with nothing else to play does not queue
  // seconds of silence ahead of the first Play, and lets go once that Play is heard.
  it.each([
    ['the desktop window', 'tovrinax:', 1],
    ['a browser', 'http:', 0],
  ])('in %s, a paused second player holds the sound stream until the first Play is heard', async (_name, protocol, held) => {
    vi.stubGlobal('location', { ...window.location, protocol });
    const keepers: { src: string; preload: string; released: boolean }[] = [];
    vi.stubGlobal(
      'Audio',
      class {
        preload = '';
        state = { src: '', preload: '', released: false };
        constructor() {
          keepers.push(this.state);
        }
        set src(value: string) {
          this.state.src = value;
          this.state.preload = this.preload;
        }
        removeAttribute() {
          this.state.released = true;
        }
        load() {}
      },
    );
    render(<Harness />);
    const audio = screen.getByTestId('audio') as HTMLAudioElement;
    await waitFor(() => expect(audio.getAttribute('src')).toBe('/media/abc'));
    audio.load = () => {};
    audio.play = () => Promise.resolve();
    expect(keepers).toEqual(Array.from({ length: held }, () => ({ src: '/media/abc', preload: 'auto', released: false })));
    fireEvent.click(screen.getByTestId('toggle'));
    expect(keepers.map((k) => k.released)).toEqual(Array(held).fill(false));
    fireEvent(audio, new Event('playing'));
    expect(keepers.map((k) => k.released)).toEqual(Array(held).fill(true));
  });
});

describe('player state', () => {
  it('says its recording is being prepared while the copy is made, and is ready once it is', async () => {
    let answer: (path: string) => void = () => undefined;
    bridge.answers.get_meeting_audio_file = () => new Promise<string>((resolve) => (answer = resolve));
    render(<Harness />);
    const state = screen.getByTestId('state');
    await waitFor(() => expect(bridge.calls.map((call) => call.command)).toContain(Command.get_meeting_audio_file));
    expect(state.textContent).toBe('loading');
    act(() => emitEvent(AppEvent.meeting_audio_preparing, { meetingId: 'm2' }));
    expect(state.textContent).toBe('loading'); // another meeting's recording
    act(() => emitEvent(AppEvent.meeting_audio_preparing, { meetingId: 'm1' }));
    expect(state.textContent).toBe('preparing');
    await act(async () => answer('/meetings/m1/.audio.wma.playable.m4a'));
    await waitFor(() => expect(state.textContent).toBe('ready'));
    act(() => emitEvent(AppEvent.meeting_audio_preparing, { meetingId: 'm1' }));
    expect(state.textContent).toBe('ready'); // a word that comes after the answer changes nothing
  });

  it('keeps a seek asked for before its recording is there and does it, with its Play, once it is', async () => {
    let answer: (path: string) => void = () => undefined;
    bridge.answers.get_meeting_audio_file = () => new Promise<string>((resolve) => (answer = resolve));
    render(<Harness />);
    const audio = screen.getByTestId('audio') as HTMLAudioElement;
    clockOf(audio);
    const play = vi.fn(() => Promise.resolve());
    audio.play = play;
    await waitFor(() => expect(bridge.calls.map((call) => call.command)).toContain(Command.get_meeting_audio_file));
    act(() => window.dispatchEvent(new CustomEvent(WindowEvent.seek, { detail: { time: 20 } })));
    expect(play).not.toHaveBeenCalled(); // an element without its source drops a Play
    expect(screen.getByTestId('position').textContent).toBe('20.0');
    await act(async () => answer('/meetings/m1/audio.wav'));
    await waitFor(() => expect(play).toHaveBeenCalledTimes(1));
    expect(audio.getAttribute('src')).toBe('/media/abc');
    expect(audio.currentTime).toBe(20);
  });

  // The meeting page's player bar has no media element until its recording is there: the seek is
  // kept all the same, and done by the element the bar then shows.
  it('keeps such a seek on the meeting page, whose player has no element until the recording is there', async () => {
    let answer: (path: string) => void = () => undefined;
    bridge.answers.get_meeting_audio_file = () => new Promise<string>((resolve) => (answer = resolve));
    let at = 0;
    vi.spyOn(HTMLMediaElement.prototype, 'currentTime', 'set').mockImplementation((value: number) => void (at = value));
    vi.spyOn(HTMLMediaElement.prototype, 'currentTime', 'get').mockImplementation(() => at);
    const play = vi.spyOn(HTMLMediaElement.prototype, 'play').mockImplementation(() => Promise.resolve());
    function Page() {
      return <PlayerBar player={usePlayer('m1', true)} />;
    }
    render(<Page />);
    await waitFor(() => expect(bridge.calls.map((call) => call.command)).toContain(Command.get_meeting_audio_file));
    expect(screen.queryByTestId('player-audio')).toBeNull();
    act(() => window.dispatchEvent(new CustomEvent(WindowEvent.seek, { detail: { time: 20 } })));
    await act(async () => answer('/meetings/m1/audio.wav'));
    await waitFor(() => expect(play).toHaveBeenCalledTimes(1));
    expect(screen.getByTestId('player-audio').getAttribute('src')).toBe('/media/abc');
    expect(at).toBe(20);
    vi.restoreAllMocks();
  });
});
