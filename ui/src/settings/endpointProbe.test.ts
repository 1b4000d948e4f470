// What the form says when the test of an own server's address fails, read from what the back end
// refused the test with.
import { describe, expect, it } from 'vitest';
import { DICTIONARIES, formatMessage } from '../i18n/translate';
import { endpointProbeSentence } from './ModelForm';

const de = (key: string, values?: Record<string, unknown>) => formatMessage(DICTIONARIES.de[key] ?? key, values);
const address = 'https://llm.example.com/v1';

describe('the sentence of a failed server test', () => {
  it.each([
    ['an address of another scheme', new Error('Endpoint must start with http:// or https://'), de('modelForm.probe.badAddress')],
    ['a refusal with its status', new Error('Connection failed with status 401 Unauthorized: {"error":"bad key"}'), de('modelForm.probe.httpError', { address, status: '401' })],
    ['an answer that is no chat completion', new Error('Endpoint is reachable but doesn\'t appear to be OpenAI-compatible.'), de('modelForm.probe.notOpenAi', { address })],
    ['nothing listening', new Error('refused|Der Server hat die Verbindung abgelehnt.'), de('modelForm.probe.unreachable', { address })],
    // Offline mode kept the request on this computer: the server was never asked.
    ['Offline mode, as a failure text', new Error('offline|Sie sind offline. Schalten Sie zuerst auf „Sync möglich“, um das Netzwerk zu nutzen.'), de('modelForm.probe.offline', { address })],
    ['Offline mode, as a refusal of its kind', Object.assign(new Error('Sie sind offline.'), { kind: 'offline' }), de('modelForm.probe.offline', { address })],
  ])('%s', (_, error, told) => {
    expect(endpointProbeSentence(de, error, address)).toBe(told);
  });

  it('names the address and the switch in every interface language', () => {
    for (const [language, dictionary] of Object.entries(DICTIONARIES)) {
      const text = dictionary['modelForm.probe.offline'];
      expect(text, language).toContain('{address}');
      expect(text, language).toContain(/[“「„«]([^”」“»]+)[”」“»]/.exec(dictionary['failure.offline'])?.[1] ?? 'missing');
    }
  });
});
