IF OBJECT_ID(N'dbo.kivo_runs', N'U') IS NULL
CREATE TABLE [dbo].[kivo_runs] (
    [run_id] NVARCHAR(400) NOT NULL,
    [run_plan] NVARCHAR(400),
    [run_config] NVARCHAR(400),
    [started_utc] DATETIME2,
    [finished_utc] DATETIME2,
    [run_user] NVARCHAR(400),
    [kivo_version] NVARCHAR(400),
    [kivo_commit] NVARCHAR(400),
    [confidence] FLOAT,
    [comorbidity_log_sd] FLOAT,
    [solved_premiums] BIT,
    [cancelled] BIT,
    [schema_version] BIGINT NOT NULL,
    PRIMARY KEY ([run_id])
)
