// Answers that many parts of a page ask for as it opens (the frame, the home page's checks, the
// automatic speech-model choice, the notices): each is asked once per page load and the answer
// shared, until something says it changed. The graphics card's state and the speech recognition
// settings (which carry the card's state too) are asked again after "gpu-state-changed", the
// speech settings also after this page stored them; the number of processor cores never changes;
// that the library exists stays true once it is, while a missing library is asked again. A failed
// question is not kept.

// Through the module pages import, so that tests that stand in for the bridge stand in here too.
import { invoke, listen } from './index';
import { AppEvent, Command, type AsrSettings, type GpuState } from './names';

let answers = new Map<string, Promise<unknown>>();
let watching: Promise<() => void> | null = null;

function watchChanges(): void {
  if (watching) return;
  watching = listen(AppEvent.gpu_state_changed, () => {
    answers.delete(Command.gpu_state_get);
    answers.delete(Command.asr_get_settings);
  }).catch((error: unknown) => {
    console.warn('Could not listen for changes of the graphics card', error);
    return () => {};
  });
}

function shared<T>(key: string, ask: () => Promise<T>, keep: (answer: T) => boolean = () => true): Promise<T> {
  watchChanges();
  const known = answers.get(key);
  if (known) return known as Promise<T>;
  const read = ask();
  answers.set(key, read);
  const drop = () => {
    if (answers.get(key) === read) answers.delete(key);
  };
  read.then((answer) => keep(answer) || drop(), drop);
  return read;
}

export const sharedGpuState = (): Promise<GpuState> => shared(Command.gpu_state_get, () => invoke(Command.gpu_state_get));

export const sharedPhysicalCores = (): Promise<unknown> => shared(Command.cpu_physical_cores, () => invoke(Command.cpu_physical_cores));

export const sharedAsrSettings = (): Promise<AsrSettings> => shared(Command.asr_get_settings, () => invoke(Command.asr_get_settings));

/** True while the library has not been made yet (a first launch). */
export const sharedFirstLaunch = (): Promise<boolean> =>
  shared(Command.check_first_launch, () => invoke(Command.check_first_launch), (first) => first === false);

/** After this page stored the speech recognition settings: the next question reads them again. */
export function forgetAsrSettings(): void {
  answers.delete(Command.asr_get_settings);
}

/** Forgets every shared answer, as a new page load starts without any. */
export function forgetSharedAnswers(): void {
  answers = new Map();
  const stop = watching;
  watching = null;
  void stop?.then((unlisten) => unlisten());
}
