-- Schema of the embedded database: the movement table and the master data
-- that the import tool reads. The text widths are those of the booking row;
-- SQLite does not enforce declared widths, so every text column carries a
-- length check. The two date columns hold ISO text 'YYYY-MM-DD HH:MM:SS'.
-- The rollback journal: another user reads the file with read rights alone.
PRAGMA journal_mode = DELETE;

CREATE TABLE VQS321BEW (
  BewSch TEXT CHECK (length(BewSch) <= 20),
  BewTID TEXT CHECK (length(BewTID) <= 255),
  BewLID TEXT CHECK (length(BewLID) <= 5),
  BewIDN TEXT NOT NULL CHECK (length(BewIDN) <= 50),
  BewSto TEXT CHECK (length(BewSto) <= 8),
  BewKst TEXT CHECK (length(BewKst) <= 30),
  BewDtm TEXT NOT NULL CHECK (length(BewDtm) = 19),
  BewUhr TEXT NOT NULL CHECK (length(BewUhr) = 19),
  BewLfn TEXT CHECK (length(BewLfn) <= 3),
  BewArt TEXT CHECK (length(BewArt) <= 3),
  BewTas TEXT CHECK (length(BewTas) <= 2),
  BewEra TEXT CHECK (length(BewEra) <= 3),
  BewKze TEXT CHECK (length(BewKze) <= 1),
  BewBer TEXT CHECK (length(BewBer) <= 1),
  BewErq TEXT CHECK (length(BewErq) <= 10),
  BewSta INTEGER NOT NULL DEFAULT 0,
  BewQua TEXT CHECK (length(BewQua) <= 5),
  BewSrc TEXT NOT NULL CHECK (length(BewSrc) <= 3),
  BewRes TEXT CHECK (length(BewRes) <= 30)
);
-- One booking per terminal, ID number and booking time. As in the product's
-- server database, a booking without a terminal is still one booking.
CREATE UNIQUE INDEX VQS321BEW_UK ON VQS321BEW (ifnull(BewTID, ''), BewIDN, BewUhr);

-- Terminals: name, client and licence (the join keys), status, key table.
CREATE TABLE VQS1140TRM (
  TrmNam TEXT NOT NULL CHECK (length(TrmNam) <= 49),
  TrmMnd INTEGER,
  TrmLiz INTEGER,
  TrmSta INTEGER,
  TrmTas INTEGER
);
CREATE UNIQUE INDEX VQS1140TRM_PK ON VQS1140TRM (TrmNam);

-- Cost centres of a client and licence.
CREATE TABLE VQS120KID (
  KidKst TEXT CHECK (length(KidKst) <= 60),
  KidNum INTEGER NOT NULL,
  KidMnd INTEGER,
  KidLiz INTEGER
);
CREATE INDEX VQS120KID_NUM ON VQS120KID (KidNum);

-- Keys of a key table: function code, key number, marker (3: the default key).
CREATE TABLE VQS112TTA (
  TtaFcd TEXT CHECK (length(TtaFcd) <= 10),
  TtaAps INTEGER,
  TtaNum INTEGER NOT NULL,
  TtaMnd INTEGER,
  TtaDnc INTEGER
);
CREATE INDEX VQS112TTA_NUM ON VQS112TTA (TtaNum);

-- Reader assignment: cost-centre number of a reader of a terminal.
CREATE TABLE VQS401ZLS (
  ZlsKst TEXT CHECK (length(ZlsKst) <= 60),
  ZlsTrm TEXT NOT NULL CHECK (length(ZlsTrm) <= 49),
  ZlsLes INTEGER NOT NULL
);
CREATE INDEX VQS401ZLS_TRM ON VQS401ZLS (ZlsTrm, ZlsLes);
