// How AI tools reach this computer's meetings: the MCP server program, the database it reads, and
// ready-to-paste configuration for Claude Desktop, LM Studio and Claude Code.
import { Fragment, useCallback, useEffect, useState } from 'react';
import { invoke } from '../bridge';
import { useLanguage } from '../i18n';
import { errorText, toast } from '../components/toast';
import { buttonClass, Section } from './controls';
import { Command, type McpInfo } from '../bridge/names';

/** A path in single quotes for the platform's shell. */
export function quotePath(path: string, platform: string): string {
  return platform === 'windows' ? `'${path.replaceAll("'", "''")}'` : `'${path.replaceAll("'", "'\\''")}'`;
}

/** A piece of a snippet's hint: a text of the dictionary, or a name shown as code. */
export type HintPiece = { key: string } | { code: string };

export interface McpSnippet {
  title: string;
  hint: HintPiece[];
  text: string;
}

export function mcpSnippets(info: McpInfo): McpSnippet[] {
  const json = JSON.stringify({ mcpServers: { tovrinax: { command: info.binaryPath, args: ['--db', info.dbPath] } } }, null, 2);
  const claudePlace =
    info.platform === 'windows'
      ? '%APPDATA%\\Claude\\claude_desktop_config.json'
      : info.platform === 'macos'
        ? '~/Library/Application Support/Claude/claude_desktop_config.json'
        : '~/.config/Claude/claude_desktop_config.json';
  const lmPlace = info.platform === 'windows' ? '%USERPROFILE%\\.lmstudio\\mcp.json' : '~/.lmstudio/mcp.json';
  return [
    {
      title: 'Claude Desktop',
      hint: [
        { key: 'mcpUi.x1' }, { code: 'claude_desktop_config.json' }, { code: `(${claudePlace})` }, { key: 'mcpUi.x2' },
        { code: 'tovrinax' }, { key: 'mcpUi.s14' }, { code: 'mcpServers' }, { key: 'mcpUi.s15' },
      ],
      text: json,
    },
    {
      title: 'LM Studio',
      hint: [
        { key: 'mcpUi.x3' }, { code: 'mcp.json' }, { code: `(${lmPlace})` }, { key: 'mcpUi.x4' }, { code: 'tovrinax' },
        { key: 'mcpUi.s16' }, { code: 'mcpServers' }, { key: 'mcpUi.x5' }, { key: 'mcpUi.s17' },
      ],
      text: json,
    },
    {
      title: 'Claude Code',
      hint: [{ key: 'mcpUi.s18' }],
      text: `claude mcp add --scope user tovrinax -- ${quotePath(info.binaryPath, info.platform)} --db ${quotePath(info.dbPath, info.platform)}`,
    },
  ];
}

function Snippet({ title, hint, text }: McpSnippet) {
  const { t } = useLanguage();
  const [copied, setCopied] = useState(false);
  return (
    <div className="flex flex-col gap-1">
      <p className="font-medium">{title}</p>
      <p data-testid="mcp-snippet-hint" className="text-xs text-muted-foreground">
        {hint.map((piece, index) => (
          <Fragment key={index}>
            {index > 0 && ' '}
            {'key' in piece ? t(piece.key) : <code>{piece.code}</code>}
          </Fragment>
        ))}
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
    invoke(Command.mcp_server_info).then(setInfo, (error) => toast.error(errorText(error)));
  }, []);
  useEffect(read, [read]);
  return (
    <Section id="settings-mcp" title={t('settings.mcpTitle')} description={t('settings.mcpWhy')}>
      <div className="text-sm">
        <p className="font-medium">{t('mcpUi.s3')}</p>
        <p className="text-muted-foreground">
          {t('mcpUi.s4')} {t('mcpUi.s5')}
        </p>
        <ul className="mt-1 list-disc pl-5 text-muted-foreground">
          <li>{t('mcpUi.s6')}</li>
          <li>{t('mcpUi.s7')}</li>
          <li>{t('mcpUi.s8')}</li>
        </ul>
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
