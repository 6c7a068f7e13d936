-- Schema of a server database: the movement table and the master data that
-- the import tool reads, in the schema vqsystem. The same tables, columns,
-- NOT NULL columns and text widths as the embedded schema (sqlite.sql); the
-- two date columns are timestamps to the second. Run as one transaction by
-- "brindlecot-admin create-db --server": it fails as a whole when the schema
-- exists already.
CREATE SCHEMA vqsystem;

CREATE TABLE vqsystem.VQS321BEW (
  BewSch varchar(20),
  BewTID varchar(255),
  BewLID varchar(5),
  BewIDN varchar(50) NOT NULL,
  BewSto varchar(8),
  BewKst varchar(30),
  BewDtm timestamp(0) NOT NULL,
  BewUhr timestamp(0) NOT NULL,
  BewLfn varchar(3),
  BewArt varchar(3),
  BewTas varchar(2),
  BewEra varchar(3),
  BewKze varchar(1),
  BewBer varchar(1),
  BewErq varchar(10),
  BewSta smallint NOT NULL DEFAULT 0,
  BewQua varchar(5),
  BewSrc varchar(3) NOT NULL,
  BewRes varchar(30),
  -- One booking per terminal, ID number and booking time; a booking without
  -- a terminal is still one booking.
  CONSTRAINT VQS321BEW_UK UNIQUE NULLS NOT DISTINCT (BewTID, BewIDN, BewUhr)
);

-- Terminals: name, client and licence (the join keys), status, key table.
CREATE TABLE vqsystem.VQS1140TRM (
  TrmNam varchar(49) NOT NULL,
  TrmMnd integer,
  TrmLiz integer,
  TrmSta integer,
  TrmTas integer,
  CONSTRAINT VQS1140TRM_PK UNIQUE (TrmNam)
);

-- Cost centres of a client and licence.
CREATE TABLE vqsystem.VQS120KID (
  KidKst varchar(60),
  KidNum integer NOT NULL,
  KidMnd integer,
  KidLiz integer
);
CREATE INDEX VQS120KID_NUM ON vqsystem.VQS120KID (KidNum);

-- Keys of a key table: function code, key number, marker (3: the default key).
CREATE TABLE vqsystem.VQS112TTA (
  TtaFcd varchar(10),
  TtaAps integer,
  TtaNum integer NOT NULL,
  TtaMnd integer,
  TtaDnc integer
);
CREATE INDEX VQS112TTA_NUM ON vqsystem.VQS112TTA (TtaNum);

-- Reader assignment: cost-centre number of a reader of a terminal.
CREATE TABLE vqsystem.VQS401ZLS (
  ZlsKst varchar(60),
  ZlsTrm varchar(49) NOT NULL,
  ZlsLes integer NOT NULL
);
CREATE INDEX VQS401ZLS_TRM ON vqsystem.VQS401ZLS (ZlsTrm, ZlsLes);
