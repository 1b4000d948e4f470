// The model names the pages fall back on where nothing is stored: the same the back end writes
// into a fresh library.

/** The speech model stored beside a summary model when no other one was chosen. */
export const DEFAULT_WHISPER_MODEL = 'large-v3';

/** The Ollama model an automatic summary sets up when no summary model is stored and Ollama has it. */
export const OLLAMA_FALLBACK_MODEL = 'gemma3:1b';
