// The online services the live assistant may use instead of a model on this computer, with the
// pages where their data terms stand and where a key is made.
export const ONLINE_PROVIDERS = [
  { id: 'groq', name: 'Groq', recommended: true, termsUrl: 'https://groq.com/privacy-policy/', keyUrl: 'https://console.groq.com/keys' },
  { id: 'openrouter', name: 'OpenRouter', recommended: false, termsUrl: 'https://openrouter.ai/privacy', keyUrl: 'https://openrouter.ai/settings/keys' },
  { id: 'openai', name: 'OpenAI', recommended: false, termsUrl: 'https://openai.com/enterprise-privacy/', keyUrl: 'https://platform.openai.com/api-keys' },
  { id: 'claude', name: 'Claude', recommended: false, termsUrl: 'https://www.anthropic.com/legal/commercial-terms', keyUrl: 'https://console.anthropic.com/settings/keys' },
] as const;

export type OnlineProvider = (typeof ONLINE_PROVIDERS)[number];

export const onlineProvider = (provider: string): OnlineProvider | undefined =>
  ONLINE_PROVIDERS.find((entry) => entry.id === provider.trim().toLowerCase());

export const isOnlineProvider = (provider: string) => onlineProvider(provider) !== undefined;
