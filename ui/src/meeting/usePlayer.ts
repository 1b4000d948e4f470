// The player of the meeting's recording, on the address `playableAddress` gives.
import { useCallback, useEffect, useRef, useState } from 'react';
import { askPlayableFile, playableAddress } from '../bridge/media';
import { addressSeek, seekTarget } from './logic';
import { WindowEvent } from '../lib/windowEvents';

/** "preparing": the recording is being made into a copy the player plays (minutes for a long one). */
export type PlayerState = 'loading' | 'preparing' | 'missing' | 'error' | 'ready';

/**
 * The desktop window's media player (WebKit's, on GStreamer) readies the sound output when it
 * loads the recording's head, and the output's clock runs from then on: at the first Play the
 * audio is put as many seconds ahead as the page had waited, and the player stays silent until
 * then (a later pause and Play are not affected). So in the desktop window the first Play loads
 * the recording afresh, from where the player stands, and plays at once. The pages of the
 * bridge (a browser) need none of it.
 */
export function loadsAfreshOnFirstPlay(): boolean {
  return typeof location !== 'undefined' && !location.protocol.startsWith('http');
}

/**
 * Loading afresh ends the player's sound stream for a moment, and a sound server left with no
 * stream (PulseAudio's null sink, for one) queues up to 2 s of silence ahead, which the new stream
 * must wait behind: the first Play stayed silent for 1.9 s. A second player that only reads the
 * recording's head keeps a paused stream open until the first Play is heard, so the sound server
 * stays at a player's latency.
 */
function holdSoundStream(src: string): () => void {
  if (typeof Audio === 'undefined') return () => {};
  const keeper = new Audio();
  keeper.preload = 'auto';
  keeper.src = src;
  return () => {
    keeper.removeAttribute('src');
    keeper.load();
  };
}

export interface Player {
  audioRef: React.RefObject<HTMLAudioElement>;
  src: string | null;
  state: PlayerState;
  playing: boolean;
  position: number;
  duration: number | null;
  rate: number;
  failed: boolean;
  toggle: () => void;
  pause: () => void;
  seekTo: (seconds: number, play?: boolean) => void;
  playFrom: (start: number) => boolean;
  setRate: (rate: number) => void;
  /** Looks for the recording again (after a run found it gone, say). */
  reload: () => void;
  events: {
    onLoadedMetadata: () => void;
    onPlay: () => void;
    onPause: () => void;
    onEnded: () => void;
    onSeeked: () => void;
    onTimeUpdate: () => void;
    onError: () => void;
    onDurationChange: () => void;
  };
}

export function usePlayer(meetingId: string | null, enabled: boolean): Player {
  const audioRef = useRef<HTMLAudioElement>(null);
  const [src, setSrc] = useState<string | null>(null);
  const [state, setState] = useState<PlayerState>('loading');
  const [playing, setPlaying] = useState(false);
  const [position, setPosition] = useState(0);
  const [duration, setDuration] = useState<number | null>(null);
  const [rate, setRateState] = useState(1);
  const [failed, setFailed] = useState(false);
  const [round, setRound] = useState(0);
  const reload = useCallback(() => setRound((now) => now + 1), []);
  // Whether the element has been told to play since its recording was set.
  const started = useRef(false);
  // Lets go of the stream held for the first Play (loadsAfreshOnFirstPlay).
  const release = useRef<(() => void) | null>(null);
  // A seek asked for while the recording is still being found or made (a cited passage's time
  // clicked early on a busy computer): the element has no source to seek in yet and would drop it,
  // and the Play with it, when its source is set. It is done once the recording is there.
  const waitingSeek = useRef<{ seconds: number; andPlay: boolean } | null>(null);
  useEffect(() => {
    if (!src || !loadsAfreshOnFirstPlay()) return;
    const held = holdSoundStream(src);
    release.current = held;
    return () => {
      held();
      if (release.current === held) release.current = null;
    };
  }, [src]);

  useEffect(() => {
    let live = true;
    started.current = false;
    waitingSeek.current = null;
    setSrc(null);
    setPosition(0);
    setDuration(null);
    setPlaying(false);
    setFailed(false);
    setState('loading');
    if (!meetingId || !enabled) return;
    askPlayableFile(meetingId, () => {
      if (live) setState((now) => (now === 'loading' ? 'preparing' : now));
    })
      .then(async (path) => {
        if (!live) return;
        if (!path) {
          setState('missing');
          return;
        }
        const address = await playableAddress(path);
        if (!live) return;
        setSrc(address);
        setState('ready');
      })
      .catch((error) => {
        console.warn('Could not find the meeting recording', error);
        if (live) setState('error');
      });
    return () => {
      live = false;
    };
  }, [meetingId, enabled, round]);

  // The position follows the element on every frame while playing, stored only when it moved 0.1 s;
  // the element's own time updates (a few a second) keep it going where a hidden or busy window
  // gets no frames.
  const follow = useCallback(() => {
    const audio = audioRef.current;
    if (audio) setPosition((old) => (Math.abs(audio.currentTime - old) >= 0.1 ? audio.currentTime : old));
  }, []);
  useEffect(() => {
    if (!playing) return;
    let frame = 0;
    const step = () => {
      follow();
      frame = requestAnimationFrame(step);
    };
    frame = requestAnimationFrame(step);
    return () => cancelAnimationFrame(frame);
  }, [playing, follow]);

  const store = () => {
    const audio = audioRef.current;
    if (audio) setPosition(audio.currentTime);
  };

  const play = useCallback(() => {
    const audio = audioRef.current;
    if (!audio) return;
    if (!started.current && loadsAfreshOnFirstPlay()) {
      const at = audio.currentTime;
      audio.load();
      if (at > 0) audio.currentTime = at;
      const held = release.current;
      audio.addEventListener('playing', () => {
        held?.();
        if (release.current === held) release.current = null;
      }, { once: true });
    }
    started.current = true;
    audio.play().catch((error: unknown) => {
      if ((error as { name?: string })?.name !== 'AbortError') setFailed(true);
    });
  }, []);

  const pause = useCallback(() => audioRef.current?.pause(), []);

  const toggle = useCallback(() => {
    const audio = audioRef.current;
    if (!audio) return;
    if (audio.paused) play();
    else audio.pause();
  }, [play]);

  const seekTo = useCallback(
    (seconds: number, andPlay = true) => {
      if (!Number.isFinite(seconds)) return;
      // The meeting page shows no element before the recording is there.
      if (!src) {
        waitingSeek.current = { seconds: Math.max(0, seconds), andPlay };
        setPosition(Math.max(0, seconds));
        return;
      }
      const audio = audioRef.current;
      if (!audio) return;
      audio.currentTime = Math.max(0, seconds);
      setPosition(audio.currentTime);
      if (andPlay) play();
    },
    [play, src],
  );
  useEffect(() => {
    const waiting = waitingSeek.current;
    if (!src || !waiting) return;
    waitingSeek.current = null;
    seekTo(waiting.seconds, waiting.andPlay);
  }, [src, seekTo]);

  const playFrom = useCallback(
    (start: number) => {
      if (state !== 'ready') return false;
      const target = seekTarget(start, duration);
      if (target === null) return false;
      seekTo(target, true);
      return true;
    },
    [state, duration, seekTo],
  );

  const setRate = useCallback((value: number) => {
    setRateState(value);
    if (audioRef.current) audioRef.current.playbackRate = value;
  }, []);

  // Other features ask for a seek with the window event WindowEvent.seek {time}.
  useEffect(() => {
    const onSeek = (event: Event) => {
      const time = Number((event as CustomEvent<{ time?: number }>).detail?.time);
      if (!Number.isFinite(time)) return;
      const known = duration !== null && duration > 0;
      seekTo(known ? addressSeek(time, duration) : time, true);
    };
    window.addEventListener(WindowEvent.seek, onSeek);
    return () => window.removeEventListener(WindowEvent.seek, onSeek);
  }, [duration, seekTo]);

  // Escape pauses while playing, unless another handler took the key.
  useEffect(() => {
    if (!playing) return;
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape' && !event.defaultPrevented) audioRef.current?.pause();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [playing]);

  // A recording loaded afresh has no length until its head is read again: the known one stays.
  const readDuration = () => {
    const value = audioRef.current?.duration;
    if (value !== undefined && Number.isFinite(value)) setDuration(value);
  };

  return {
    audioRef,
    src,
    state,
    playing,
    position,
    duration,
    rate,
    failed,
    toggle,
    pause,
    seekTo,
    playFrom,
    setRate,
    reload,
    events: {
      onLoadedMetadata: () => {
        readDuration();
        if (audioRef.current) audioRef.current.playbackRate = rate;
      },
      onDurationChange: readDuration,
      onPlay: () => setPlaying(true),
      onPause: () => {
        setPlaying(false);
        store();
      },
      onEnded: () => {
        setPlaying(false);
        store();
      },
      onSeeked: store,
      onTimeUpdate: follow,
      onError: () => {
        audioRef.current?.pause();
        setFailed(true);
      },
    },
  };
}

/**
 * The address's time `t` (seconds, as text; null without one): the player seeks there once, when it
 * knows the recording's duration. Answers the time as a number, so its line comes into view also
 * without a recording to play; null when the address has none.
 */
export function useAddressSeek(t: string | null, player: Pick<Player, 'state' | 'duration'>): number | null {
  const at = t !== null ? Number(t) : NaN;
  const time = t && Number.isFinite(at) ? at : null;
  const seeked = useRef(false);
  useEffect(() => {
    if (seeked.current || time === null || player.state !== 'ready' || !player.duration) return;
    seeked.current = true;
    window.dispatchEvent(new CustomEvent(WindowEvent.seek, { detail: { time } }));
  }, [time, player.state, player.duration]);
  return t !== null && Number.isFinite(at) ? at : null;
}
