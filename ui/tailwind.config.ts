import type { Config } from 'tailwindcss';
import defaultColors from 'tailwindcss/colors';
import animate from 'tailwindcss-animate';
import typography from '@tailwindcss/typography';

// The program's palette. Pages written with the generic colour names (blue, green, red, gray,
// emerald) come out in the forest palette; a few scales draw text darker than their backgrounds,
// so text colours are listed apart from background and border colours.
const forestScale = {
  50: '#eef2ec',
  100: '#e3eadf',
  200: '#c9d8cc',
  300: '#9fbba9',
  400: '#5f8c77',
  500: '#2f6b54',
  600: '#1d5543',
};
const forestText = {
  ...forestScale,
  500: '#103e32',
  600: '#103e32',
  700: '#103e32',
  800: '#0d3329',
  900: '#0a2820',
};
const red = {
  ...defaultColors.red,
  50: '#fef2f2',
  100: '#fde3e3',
  200: '#facbcc',
  300: '#f3a3a5',
  400: '#e8696d',
  500: '#c8323a',
};
const redText = { ...red, 600: '#c8323a', 700: '#a81d22', 800: '#8a181c' };
const emerald = { ...defaultColors.emerald, 100: '#f1f5f9', 400: '#94a3b8', 500: '#64748b', 600: '#475569' };
const emeraldText = { ...emerald, 700: '#334155', 800: '#1e293b' };
const gray = { ...defaultColors.gray, 50: '#f8f6f0', 100: '#eceee6' };
const grayText = { ...gray, 800: '#173e34', 900: '#173e34' };

const token = (name: string) => `hsl(var(--${name}) / <alpha-value>)`;

const named = {
  brand: '#e83d43',
  'brand-text': '#c8323a',
  navy: '#103e32',
  'navy-hover': '#1d5543',
  'navy-soft': '#e8eee5',
  online: '#1f8a5f',
  'online-dark': '#17714d',
  'online-hover': '#115a3d',
  'online-ink': '#14573c',
  'online-line': '#b7e0ca',
  'online-soft': '#e3f4ea',
  offline: '#9a9c95',
  'offline-ink': '#555a53',
  'offline-line': '#9a9c95',
  'offline-soft': '#efeee9',
  record: '#ffbd45',
  'record-hover': '#f0aa2a',
  'record-ink': '#103e32',
  warm: '#ffbd45',
  'warm-ink': '#795032',
  'warm-soft': '#fff5dc',
};

const colors = {
  ...defaultColors,
  blue: forestScale,
  green: forestScale,
  red,
  emerald,
  gray,
  ...named,
  background: token('background'),
  foreground: token('foreground'),
  card: { DEFAULT: token('card'), foreground: token('card-foreground') },
  popover: { DEFAULT: token('popover'), foreground: token('popover-foreground') },
  primary: { DEFAULT: token('primary'), foreground: token('primary-foreground') },
  secondary: { DEFAULT: token('secondary'), foreground: token('secondary-foreground') },
  muted: { DEFAULT: token('muted'), foreground: token('muted-foreground') },
  accent: { DEFAULT: token('accent'), foreground: token('accent-foreground') },
  destructive: { DEFAULT: token('destructive'), foreground: token('destructive-foreground') },
  border: token('border'),
  input: token('input'),
  ring: token('ring'),
  chart: { 1: token('chart-1'), 2: token('chart-2'), 3: token('chart-3'), 4: token('chart-4'), 5: token('chart-5') },
};
// Remove the deprecated aliases Tailwind warns about when they are touched.
for (const old of ['lightBlue', 'warmGray', 'trueGray', 'coolGray', 'blueGray'] as const) {
  delete (colors as Record<string, unknown>)[old];
}

export default {
  darkMode: ['class'],
  content: ['./index.html', './src/**/*.{ts,tsx}'],
  theme: {
    colors,
    textColor: {
      ...colors,
      blue: forestText,
      green: forestText,
      red: redText,
      emerald: emeraldText,
      gray: grayText,
    },
    borderColor: ({ theme }) => ({
      ...colors,
      gray: { ...gray, 100: '#f3f4f6' },
      DEFAULT: theme('colors.border'),
    }),
    container: {
      center: true,
      screens: { sm: '640px', md: '768px', lg: '1024px', xl: '1280px', '2xl': '1536px' },
    },
    extend: {
      screens: { tall: { raw: '(min-height: 760px)' } },
      borderRadius: {
        lg: 'var(--radius)',
        md: 'calc(var(--radius) - 2px)',
        sm: 'calc(var(--radius) - 4px)',
      },
      fontFamily: {
        sans: ['var(--font-source-sans-3)', 'ui-sans-serif', 'system-ui', 'sans-serif'],
        mono: ['ui-monospace', 'SFMono-Regular', 'Menlo', 'Monaco', 'Consolas', '"Liberation Mono"', '"Courier New"', 'monospace'],
      },
      keyframes: {
        vibrate: {
          '0%, 100%': { transform: 'translate(0, 0)' },
          '20%': { transform: 'translate(-2px, 2px)' },
          '40%': { transform: 'translate(-2px, -2px)' },
          '60%': { transform: 'translate(2px, 2px)' },
          '80%': { transform: 'translate(2px, -2px)' },
        },
        'fade-in': { from: { opacity: '0', transform: 'translateY(-4px)' }, to: { opacity: '1', transform: 'translateY(0)' } },
        'fade-in-up': { from: { opacity: '0', transform: 'translateY(10px)' }, to: { opacity: '1', transform: 'translateY(0)' } },
        'accordion-down': { from: { height: '0' }, to: { height: 'var(--radix-accordion-content-height)' } },
        'accordion-up': { from: { height: 'var(--radix-accordion-content-height)' }, to: { height: '0' } },
      },
      animation: {
        vibrate: 'vibrate 0.3s linear',
        'fade-in': 'fade-in 0.4s ease-out',
        'fade-in-up': 'fade-in-up 0.5s ease-out forwards',
        'accordion-down': 'accordion-down 0.2s ease-out',
        'accordion-up': 'accordion-up 0.2s ease-out',
      },
    },
  },
  plugins: [animate, typography],
} satisfies Config;
