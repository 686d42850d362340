// SFTP commands: listing, transfers with progress on a channel, and file operations.
import { StreamChannel, invokeCommand as invoke } from "./transport";

export interface SftpOpenResult {
  sessionId: string;
  home: string;
}

export interface SftpEntry {
  name: string;
  path: string;
  isDir: boolean;
  isSymlink: boolean;
  size: number;
  modified: number | null;
}

export interface TransferProgress {
  transferred: number;
  total: number;
  file?: string;
  filesDone?: number;
  filesTotal?: number;
}

function progressChannel(onProgress?: (p: TransferProgress) => void): StreamChannel<TransferProgress> {
  return new StreamChannel<TransferProgress>(onProgress);
}

export class SftpCommands {
  openSftp(opts: { connectionId: string }): Promise<SftpOpenResult> {
    return invoke("sftp_open", { opts });
  }

  listSftp(sessionId: string, path: string): Promise<SftpEntry[]> {
    return invoke("sftp_list", { sessionId, path });
  }

  downloadSftp(sessionId: string, remotePath: string, localPath: string, onProgress?: (p: TransferProgress) => void): Promise<null> {
    return invoke("sftp_download", { sessionId, remotePath, localPath, onProgress: progressChannel(onProgress) });
  }

  downloadSftpDir(sessionId: string, remotePath: string, localPath: string, onProgress?: (p: TransferProgress) => void): Promise<number> {
    return invoke("sftp_download_dir", { sessionId, remotePath, localPath, onProgress: progressChannel(onProgress) });
  }

  uploadSftp(sessionId: string, localPath: string, remotePath: string, onProgress?: (p: TransferProgress) => void): Promise<null> {
    return invoke("sftp_upload", { sessionId, localPath, remotePath, onProgress: progressChannel(onProgress) });
  }

  uploadSftpDir(sessionId: string, localPath: string, remotePath: string, onProgress?: (p: TransferProgress) => void): Promise<number> {
    return invoke("sftp_upload_dir", { sessionId, localPath, remotePath, onProgress: progressChannel(onProgress) });
  }

  mkdirSftp(sessionId: string, path: string): Promise<null> {
    return invoke("sftp_mkdir", { sessionId, path });
  }

  removeSftp(sessionId: string, path: string, isDir: boolean): Promise<null> {
    return invoke("sftp_remove", { sessionId, path, isDir });
  }

  renameSftp(sessionId: string, from: string, to: string): Promise<null> {
    return invoke("sftp_rename", { sessionId, from, to });
  }

  closeSftp(sessionId: string): Promise<null> {
    return invoke("sftp_close", { sessionId });
  }
}
