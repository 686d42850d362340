export interface MenuItem {
  label: string;
  onSelect: () => void;
  hint?: string;
  danger?: boolean;
  separatorBefore?: boolean;
}

export interface MenuState {
  x: number;
  y: number;
  items: MenuItem[];
}
