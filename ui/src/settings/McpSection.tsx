// How AI tools reach this computer's meetings: the MCP server program, the database it reads, and
// ready-to-paste configuration for Claude Desktop, LM Studio and Claude Code.
import { useCallback, useEffect, useState } from 'react';
import { invoke } from '../bridge';
import { useLanguage } from '../i18n';
import { errorText, toast } from '../lib/toast';
import { buttonClass, Section } from './controls';

export interface McpInfo {
  binaryPath: string;
  binaryExists: boolean;
  dbPath: string;
  dbExists: boolean;
  platform: string;
}

/** A path in single quotes for the platform's shell. */
export function quotePath(path: string, platform: string): string {
  return platform === 'windows' ? `'${path.replaceAll("'", "''")}'` : `'${path.replaceAll("'", "'\\''")}'`;
}

export function mcpSnippets(info: McpInfo): { title: string; hint: string; place: string | null; text: string }[] {
  const json = JSON.stringify({ mcpServers: { tovrinax: { command: info.binaryPath, args: ['--db', info.dbPath] } } }, null, 2);
  const claudePlace =
    info.platform === 'windows'
      ? '%APPDATA%\\Claude\\claude_desktop_config.json'
      : info.platform === 'macos'
        ? '~/Library/Application Support/Claude/claude_desktop_config.json'
        : '~/.config/Claude/claude_desktop_config.json';
  const lmPlace = info.platform === 'windows' ? '%USERPROFILE%\\.lmstudio\\mcp.json' : '~/.lmstudio/mcp.json';
  return [
    { title: 'Claude Desktop', hint: 'mcpUi.x1', place: claudePlace, text: json },
    { title: 'LM Studio', hint: 'mcpUi.x3', place: lmPlace, text: json },
    {
      title: 'Claude Code',
      hint: 'mcpUi.s18',
      place: null,
      text: `claude mcp add --scope user tovrinax -- ${quotePath(info.binaryPath, info.platform)} --db ${quotePath(info.dbPath, info.platform)}`,
    },
  ];
}

function Snippet({ title, hint, place, text }: { title: string; hint: string; place: string | null; text: string }) {
  const { t } = useLanguage();
  const [copied, setCopied] = useState(false);
  return (
    <div className="flex flex-col gap-1">
      <p className="font-medium">{title}</p>
      <p className="text-xs text-muted-foreground">
        {t(hint)} {place && <code>{place}</code>}
      </p>
      <pre data-testid="mcp-snippet" className="overflow-x-auto rounded-md bg-muted p-2 text-xs">
        {text}
      </pre>
      <div>
        <button
          type="button"
          className={buttonClass}
          onClick={() =>
            void navigator.clipboard?.writeText(text).then(() => {
              setCopied(true);
              setTimeout(() => setCopied(false), 1500);
            })
          }
        >
          {t(copied ? 'mcpUi.s1' : 'mcpUi.s2')}
        </button>
      </div>
    </div>
  );
}

export function McpSection() {
  const { t } = useLanguage();
  const [info, setInfo] = useState<McpInfo | null>(null);
  const read = useCallback(() => {
    invoke<McpInfo>('mcp_server_info').then(setInfo, (error) => toast.error(errorText(error)));
  }, []);
  useEffect(read, [read]);
  return (
    <Section id="settings-mcp" title={t('settings.mcpTitle')} description={t('settings.mcpWhy')}>
      <div className="text-sm">
        <p className="font-medium">{t('mcpUi.s3')}</p>
        <p className="text-muted-foreground">{t('mcpUi.s4')}</p>
      </div>
      {info && (
        <>
          <p className="text-xs">
            {t('mcpUi.s9')} <code className="break-all">{info.binaryPath}</code> {!info.binaryExists && <span className="text-brand-text">{t('mcpUi.s10')}</span>}
          </p>
          <p className="text-xs">
            {t('mcpUi.s11')} <code className="break-all">{info.dbPath}</code> {!info.dbExists && <span className="text-muted-foreground">{t('mcpUi.s12')}</span>}
          </p>
          {mcpSnippets(info).map((snippet) => (
            <Snippet key={snippet.title} {...snippet} />
          ))}
        </>
      )}
      <div>
        <button type="button" className={buttonClass} onClick={read}>
          {t('mcpUi.s13')}
        </button>
      </div>
    </Section>
  );
}
